require_relative "test_helper"

class OptionsTest < Minitest::Test
  include KorvuTestHelper

  NIBS = %w[BezierNumVerts DownsampleOptions CreateMeshOptions KorvuOptions ProgressWindow].freeze

  def with_dialogs(lines = nil, &block)
    with_dialog_plugin(NIBS, lines, &block)
  end

  def test_a_new_object_has_its_starting_values
    o = KorvuExt::KorvuOptions.new("en")
    assert_equal "en", o.get_language
    assert_equal "sc", o.get_cross_section_edit
    assert_equal 1.0, o.get_stiffness
    assert_equal 0, o.get_ultra_smoothing_state
    assert_equal 30.0, o.get_curve_smoothness_threshold
    assert_equal [true, true, false, true, true, true],
                 [o.get_split_upsample_boundary, o.get_use_groups, o.get_direct_access_to_korvu_commands,
                  o.get_fix_boundary_vertices, o.get_fix_curve_vertices, o.get_split_create_mesh_boundary]
  end

  def test_language_and_method_select_by_code_then_label
    [["tr", "tr"], ["Türkçe", "tr"], ["en", "en"], ["English", "en"], ["de", "en"]].each do |text, code|
      o = KorvuExt::KorvuOptions.new(text)
      assert_equal code, o.get_language, text
      assert_equal Encoding::UTF_8, o.get_language.encoding
    end
    o = KorvuExt::KorvuOptions.new("en")
    assert_same o, o.set_language("Scale")
    assert_equal "en", o.get_language
    assert_same o, o.set_cross_section_edit("Kaydırma")
    assert_equal "sc", o.get_cross_section_edit
    o.set_cross_section_edit("Offset")
    assert_equal "of", o.get_cross_section_edit
    t = KorvuExt::KorvuOptions.new("tr")
    t.set_cross_section_edit("Kaydırma")
    assert_equal "of", t.get_cross_section_edit
    t.set_language("English")
    assert_equal "en", t.get_language
    assert_raises(TypeError) { KorvuExt::KorvuOptions.new(nil) }
    assert_raises(TypeError) { o.set_language(:tr) }
  end

  def test_get_and_set_pairs
    switches = %w[use_groups split_upsample_boundary direct_access_to_korvu_commands
                  fix_boundary_vertices fix_curve_vertices split_create_mesh_boundary]
    o = KorvuExt::KorvuOptions.new("en")
    switches.each do |name|
      [[false, false], [nil, true], [0, true], [true, true], ["no", true]].each do |given, expected|
        assert_same o, o.send("set_#{name}", given)
        assert_equal expected, o.send("get_#{name}"), "#{name} #{given.inspect}"
      end
    end
    [["stiffness", 2], ["stiffness", 0.25], ["curve_smoothness_threshold", 45]].each do |name, value|
      assert_same o, o.send("set_#{name}", value)
      got = o.send("get_#{name}")
      assert_kind_of Float, got
      assert_equal value.to_f, got
    end
    o.set_ultra_smoothing_state(1)
    assert_equal 1, o.get_ultra_smoothing_state
    assert_raises(TypeError) { o.set_stiffness("1") }
    assert_raises(RangeError) { o.set_ultra_smoothing_state(2**40) }
    assert_raises(TypeError) { KorvuExt::KorvuOptions.instance_method(:get_stiffness).bind(Object.new).call }
  end

  def test_show_saves_with_save_and_changes_nothing_on_cancel
    with_dialogs(["save cross_section_edit=1 use_groups=0 curve_smoothness_threshold=12 ultra_smoothing_state=1",
                  "cancel use_groups=1 cross_section_edit=0"]) do |record|
      o = KorvuExt::KorvuOptions.new("tr")
      o.set_stiffness(3)
      o.set_fix_boundary_vertices(false)
      assert_equal true, o.show
      assert_equal ["of", false, 12.0, 1, 1.0, false, "tr"],
                   [o.get_cross_section_edit, o.get_use_groups, o.get_curve_smoothness_threshold,
                    o.get_ultra_smoothing_state, o.get_stiffness, o.get_fix_boundary_vertices, o.get_language]
      assert_equal false, o.show
      assert_equal ["of", false], [o.get_cross_section_edit, o.get_use_groups]
      dialogs = shown(record).select { |line| line[0] == "dialog" }
      assert_equal 2, dialogs.size
      fields = dialogs[0][2..].map { |f| f.split("=", 2) }.to_h
      assert_equal "1", fields["language"]
      assert_equal "0", fields["language.enabled"]
      assert_equal "Ölçekleme|Kaydırma", fields["cross_section_edit.items"]
      assert_equal [%w[dialog-end KorvuOptions 1], %w[dialog-end KorvuOptions 0]],
                   shown(record).select { |line| line[0] == "dialog-end" }
    end
  end

  def test_headless_show_answers_false
    with_dialogs do
      out, err, status = run_ruby(<<~RUBY, "KORVU_UI_SCRIPT" => nil)
        o = KorvuExt::KorvuOptions.new("en")
        o.set_use_groups(false)
        p o.show, o.get_use_groups, o.get_stiffness
        p KorvuExt.get_create_mesh_surface_type
      RUBY
      assert status.success?, err
      assert_equal "false\nfalse\n1.0\nnil\n", out
    end
  end

  def test_create_mesh_surface_type_is_asked_and_stored
    with_dialogs(["ok surface_type=1", "ok", "cancel surface_type=0", "ok surface_type=0"]) do |record|
      assert_equal 2, KorvuExt.get_create_mesh_surface_type
      assert_equal 2, KorvuExt.get_create_mesh_surface_type  # the stored 2 is preselected
      assert_nil KorvuExt.get_create_mesh_surface_type
      assert_equal 1, KorvuExt.get_create_mesh_surface_type
      assert_nil KorvuExt.get_create_mesh_surface_type       # script used up: Cancel
      preselected = shown(record).select { |line| line[0] == "dialog" }.map { |line| line[2] }
      assert_equal %w[surface_type=0 surface_type=1 surface_type=1 surface_type=1 surface_type=0], preselected
    end
  end
end
