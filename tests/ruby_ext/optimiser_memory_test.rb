require_relative "../ruby/test_helper"

ext_dir = ENV.fetch("KORVU_TEST_ONLY_EXT_DIR") { File.expand_path("../../build/tests/ruby_ext", __dir__) }
$LOAD_PATH.unshift(ext_dir)
require "KorvuExtTestOnly"

# A pass whose matrices cannot be had: the reporting methods show one alert
# and clear the code, the smoothing passes and the estimate show none.
class OptimiserMemoryTest < Minitest::Test
  include KorvuTestHelper

  ENGLISH = "Korvu: Insufficient memory. Please select a smaller region.\n"
  TURKISH = "Korvu: Yeterli hafıza yok. Lütfen daha küçük bir bölge seçiniz.\n"

  def network
    optimizer = KorvuExtTestOnly::CurveOptimization.new
    4.times { |r| 4.times { |c| optimizer.add_vertex(r * 4 + c + 1, [c, r, (r * c) % 3 * 0.2]) } }
    id = 0
    3.times do |r|
      3.times do |c|
        p = r * 4 + c + 1
        optimizer.add_face(id += 1, p, p + 1, p + 5)
        optimizer.add_face(id += 1, p, p + 5, p + 4)
      end
    end
    optimizer
  end

  # Only the alert lines of what a block wrote to the standard error.
  def alerts
    _, err = capture_subprocess_io { yield }
    err.lines.grep(/\AKorvu: /).join
  end

  def test_reporting_passes_show_one_alert_and_smoothing_passes_none
    with_scratch_dir do |dir|
      saved = ENV["XDG_CONFIG_HOME"]
      ENV["XDG_CONFIG_HOME"] = dir
      optimizer = network
      before = optimizer.get_vertex(6)
      KorvuExtTestOnly.refuse_optimiser_matrices(true)
      %i[optimize_nodes_with_redistribution optimize_nodes_freely optimize_nodes_with_redistribution_auto
         optimize_nodes_freely_auto].each do |pass|
        assert_equal ENGLISH, alerts { assert_same optimizer, optimizer.public_send(pass) }, pass
      end
      assert_equal "", alerts { optimizer.optimize_nodes_smoothing }
      assert_equal "", alerts { optimizer.optimize_nodes_smoothing_auto }
      # The code the smoothing pass left is cleared, not shown, by the next
      # reporting method.
      assert_equal "", alerts { optimizer.optimize_controls }
      assert_equal before, optimizer.get_vertex(6)
      KorvuExt.set_language("tr")
      assert_equal TURKISH, alerts { optimizer.optimize_nodes_freely }
    ensure
      KorvuExtTestOnly.refuse_optimiser_matrices(false)
      ENV["XDG_CONFIG_HOME"] = saved
    end
  end
end
