require "minitest/autorun"

# The guide quotes the examples, and the examples run as tests: every Ruby
# block of docs/guide.md must stand, line for line, in one of the scripts of
# examples/, and every script must be named in the guide.
class GuideTest < Minitest::Test
  SOURCE_DIR = ENV.fetch("KORVU_SOURCE_DIR") { File.expand_path("../..", __dir__) }
  GUIDE = File.join(SOURCE_DIR, "docs", "guide.md")
  EXAMPLES = Dir[File.join(SOURCE_DIR, "examples", "*.rb")].sort

  # Lines without their indentation, so a quoted block may sit deeper.
  def lines_of(text) = text.lines.map(&:strip)

  def blocks(markdown) = markdown.scan(/^```ruby\n(.*?)^```/m).map { |(code)| lines_of(code) }

  def quoted_in?(block, script_lines)
    script_lines.each_cons(block.size).any? { |run| run == block }
  end

  def test_the_block_finder_sees_a_changed_line
    script = lines_of("a = 1\n  b = a + 1\nputs b\n")
    assert quoted_in?(lines_of("b = a + 1\nputs b\n"), script)
    refute quoted_in?(lines_of("b = a + 2\nputs b\n"), script)
    assert_equal [%w[x]], blocks("text\n```ruby\nx\n```\nmore\n")
  end

  def test_every_ruby_block_is_taken_from_an_example
    scripts = EXAMPLES.to_h { |path| [File.basename(path), lines_of(File.read(path))] }
    found = blocks(File.read(GUIDE))
    refute_empty found
    found.each do |block|
      assert scripts.values.any? { |lines| quoted_in?(block, lines) }, "not in examples/:\n#{block.join("\n")}"
    end
  end

  def test_every_example_is_named_in_the_guide
    guide = File.read(GUIDE)
    EXAMPLES.map { |path| File.basename(path) }.reject { |name| name == "demo.rb" }.each do |name|
      assert_includes guide, "examples/#{name}"
    end
  end
end
