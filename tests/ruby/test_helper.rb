# Loads the built module the way a plug-in does and gives every Ruby test a
# private scratch folder.
require "minitest/autorun"
require "tmpdir"
require "fileutils"

ext_dir = ENV.fetch("KORVU_EXT_DIR") { File.expand_path("../../build", __dir__) }
$LOAD_PATH.unshift(ext_dir)
require "KorvuExt"

module KorvuTestHelper
  SOURCE_DIR = ENV.fetch("KORVU_SOURCE_DIR") { File.expand_path("../..", __dir__) }

  # A fresh folder under the build tree's scratch area, removed afterwards.
  def with_scratch_dir
    base = ENV.fetch("KORVU_TEST_TMP") { Dir.tmpdir }
    FileUtils.mkdir_p(base)
    dir = Dir.mktmpdir("korvu", base)
    yield dir
  ensure
    FileUtils.rm_rf(dir) if dir
  end

  # A plug-in folder holding the named dialogs' files (lt<name>_en.nib) and a
  # preferences folder of its own; with lines, the scripted user answers the
  # dialogs. Yields the file the shown dialogs are recorded in and the folder.
  def with_dialog_plugin(nibs, lines = nil)
    with_scratch_dir do |dir|
      res = File.join(dir, "plugin", "korvu", "res", "en")
      FileUtils.mkdir_p(res)
      nibs.each { |nib| File.write(File.join(res, "lt#{nib}_en.nib"), "nib\n") }
      KorvuExt.set_plugin_folder_name(File.join(dir, "plugin"))
      saved_config = ENV["XDG_CONFIG_HOME"]
      ENV["XDG_CONFIG_HOME"] = File.join(dir, "config")
      record = File.join(dir, "record")
      if lines
        File.write(File.join(dir, "script"), lines.map { |l| l + "\n" }.join)
        ENV["KORVU_UI_RECORD"] = record
        ENV["KORVU_UI_SCRIPT"] = File.join(dir, "script")
      end
      begin
        yield record, dir
      ensure
        ENV.delete("KORVU_UI_SCRIPT")
        ENV.delete("KORVU_UI_RECORD")
        ENV["XDG_CONFIG_HOME"] = saved_config
      end
    end
  end

  # The dialogs the scripted window system recorded, one field list each.
  def shown(record)
    return [] unless File.exist?(record)
    File.readlines(record, chomp: true).map { |line| line.split("\t") }
  end

  # Runs a Ruby snippet in a second interpreter that loads the same module.
  def run_ruby(code, env = {})
    require "open3"
    ext_dir = $LOAD_PATH.first
    Open3.capture3(env, RbConfig.ruby, "-w", "-I", ext_dir, "-e", "require 'KorvuExt'\n" + code)
  end

  # As run_ruby, but the second interpreter is killed after `seconds`, so a
  # call that never returns fails the test instead of holding it; the status
  # then shows the signal. A launcher (["unshare", "-rnm"]) runs it.
  def run_ruby_within(seconds, code, env = {}, launcher = [])
    require "open3"
    command = launcher + [RbConfig.ruby, "-w", "-I", $LOAD_PATH.first, "-e", "require 'KorvuExt'\n" + code]
    Open3.popen3(env, *command) do |input, out, err, waiter|
      input.close
      readers = [out, err].map { |io| Thread.new { io.read } }
      unless waiter.join(seconds)
        Process.kill(:KILL, waiter.pid)
        waiter.join
      end
      [readers[0].value, readers[1].value, waiter.value]
    end
  end

  # True when the module runs under the address sanitizer, whose shadow
  # memory rules out address-space limits.
  def sanitized?
    ENV.fetch("LD_PRELOAD", "").include?("asan")
  end
end
