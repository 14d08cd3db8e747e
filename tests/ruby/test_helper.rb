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

  # Runs a Ruby snippet in a second interpreter that loads the same module.
  def run_ruby(code, env = {})
    require "open3"
    ext_dir = $LOAD_PATH.first
    Open3.capture3(env, RbConfig.ruby, "-w", "-I", ext_dir, "-e", "require 'KorvuExt'\n" + code)
  end
end
