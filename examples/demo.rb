# What the module answers: its functions, a few of their answers.
require "KorvuExt"

puts "KorvuExt module functions:"
KorvuExt.singleton_methods.sort.each_slice(6) { |names| puts "  " + names.join(", ") }
puts "vendor: #{KorvuExt.get_vendor_name}"
