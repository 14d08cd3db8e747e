require_relative "update_service_helper"
# Before the worker threads: run_ruby_within requires it too, and threads
# loading it at once warn of a circular require.
require "open3"

# Scripts that end while update checks are in flight, each in an interpreter
# of its own, many at a time. A check thread is left to finish by itself,
# and the process's exit runs OpenSSL's cleanup, which frees the tables that
# thread may be using: the old module died by SIGSEGV in about one end in
# four with 24 checks just started, and in a few of a hundred with one
# thread checking back to back. Every end must now be the script's own (its
# status, no signal) and come at most END_BOUND seconds after the script's
# last line, whichever way the script ends and whether the host's OpenSSL
# library was loaded before the module, after it or not at all.
class UpdateProcessEndTest < Minitest::Test
  include UpdateServiceHelper

  # The end waits up to 2 s for a check thread inside OpenSSL; the rest is
  # the interpreter's own teardown on a busy machine.
  END_BOUND = 2 + 3

  CHECKS = {
    "24 checks just started" => "24.times { Thread.new { KorvuExt.get_updates(true) } }\nsleep 0.02",
    "checks back to back" => "Thread.new { loop { KorvuExt.get_updates(true) } }\nsleep 0.5",
  }.freeze

  # The script's last line and the status it ends with.
  ENDINGS = {
    "end of script" => ["nil", 0],
    "exit" => ["exit 3", 3],
    "abort" => ["abort 'ending'", 1],
    "uncaught exception" => ["raise 'ending'", 1],
    "exit from a thread" => ["Thread.new { exit 4 }.join", 4],
  }.freeze

  # Where the host's OpenSSL library comes from: the environment, to load it
  # before the module, and a line after the module is loaded.
  OPENSSL = {
    "without openssl" => [{}, ""],
    "openssl before" => [{ "RUBYOPT" => "-ropenssl" }, ""],
    "openssl after" => [{}, "require 'openssl'\n"],
  }.freeze

  ROUNDS = 4 # 4 x 30 cases: 120 ends
  AT_ONCE = 8

  # Runs each [name, code, last line, env, status] case in an interpreter of
  # its own, AT_ONCE at a time; the script stamps the time before its last
  # line. Answers the names of the cases that did not end as they should,
  # each with what happened.
  def faulty_ends(cases)
    queue = Queue.new
    cases.each { |c| queue << c }
    workers = Array.new(AT_ONCE) do
      Thread.new do
        faults = []
        while (name, code, last, env, status = queue.pop(true) rescue nil)
          script = "STDOUT.sync = true\n#{code}\nputs Process.clock_gettime(Process::CLOCK_MONOTONIC)\n#{last}\n"
          out, err, ended = run_ruby_within(60, script, env)
          finished = Process.clock_gettime(Process::CLOCK_MONOTONIC)
          last_line = Float(out.lines.last, exception: false)
          late = last_line && finished - last_line
          fault = if ended.signaled? then "signal #{ended.termsig}"
                  elsif ended.exitstatus != status then "status #{ended.exitstatus}"
                  elsif late.nil? then "no last line"
                  elsif late >= END_BOUND then "ended #{late.round(2)} s after its last line"
                  elsif err.match?(/Sanitizer|runtime error/) then "sanitizer report"
                  end
          faults << "#{name}: #{fault}\n#{err.lines.last(5).join}" if fault
        end
        faults
      end
    end
    workers.flat_map(&:value)
  end

  # The first check of a process starts OpenSSL, which registers its
  # exit-time cleanup early in that start: the guard of the end must stand
  # ahead of it by then. Each script ends 0 to 4 ms after its one check's
  # thread started, Ruby's openssl not loaded; the old module, which put the
  # guard in place on the check's thread once OpenSSL had started, died by
  # SIGSEGV in about one of these ends in ten under the sanitizer (where
  # the interpreter starts several times slower, so fewer are run) and in
  # a few of 400 in the release build.
  def test_no_process_dies_as_its_first_check_starts
    with_hostile_server("serve") do
      cases = Array.new(sanitized? ? 200 : 400) do |i|
        pause_ms = i % 5
        code = "Thread.new { KorvuExt.get_updates(true) }\nThread.pass\nsleep #{pause_ms}e-3"
        ["first check, the end #{pause_ms} ms after it starts (#{i + 1})", code, "exit 3", update_settings, 3]
      end
      assert_empty faulty_ends(cases)
    end
  end

  def test_a_process_ends_as_its_script_says_while_checks_run
    with_hostile_server("serve") do
      cases = CHECKS.flat_map do |checks, check_code|
        ENDINGS.flat_map do |ending, (last, status)|
          OPENSSL.map do |openssl, (env, line)|
            ["#{checks}, #{ending}, #{openssl}", line + check_code, last, update_settings.merge(env), status]
          end
        end
      end
      assert_empty faulty_ends(cases * ROUNDS)
    end
  end

  # A server that holds the check (the first client gets TLS and then
  # silence, the others are never accepted): the checks only wait, and the
  # end does not wait for them. A check thread that never leaves OpenSSL
  # (its configuration is a FIFO nobody writes): the end waits its 2 s for
  # it, then ends the process at once with the script's status.
  def test_a_process_ends_within_the_bound_when_a_check_is_held_or_stuck
    fifo = File.join(@dir, "openssl.cnf")
    File.mkfifo(fifo)
    code = "4.times { Thread.new { KorvuExt.get_updates(true) } }\nsleep 0.5"
    with_hostile_server("silent") do
      held = Array.new(6) { |i| ["held by the server (#{i + 1})", code, "exit 3", update_settings, 3] }
      stuck = Array.new(4) do |i|
        ["stuck inside OpenSSL (#{i + 1})", code, "exit 3", update_settings.merge("OPENSSL_CONF" => fifo), 3]
      end
      assert_empty faulty_ends(held + stuck)
    end
  end

  # A configuration that names a module for OpenSSL to load, the module a
  # FIFO no one writes: the check thread waits in the dynamic loader for
  # good, holding the loader's lock. The old module's end flushed the C++
  # streams through their own flush(), whose first use of the C++ library's
  # per-thread state on the exiting thread waited for that lock: the process
  # never ended, and TERM did not end it either. The end must come within
  # the bound with the script's status.
  def test_a_process_ends_within_the_bound_while_a_check_waits_inside_the_dynamic_loader
    module_fifo = File.join(@dir, "provider.so")
    File.mkfifo(module_fifo)
    configuration = File.join(@dir, "openssl-module.cnf")
    File.write(configuration, <<~CNF)
      openssl_conf = init
      [init]
      providers = prov
      [prov]
      fifo = sect
      [sect]
      module = #{module_fifo}
      activate = 1
    CNF
    code = "Thread.new { KorvuExt.get_updates(true) }\nsleep 0.5"
    with_hostile_server("serve") do
      settings = update_settings.merge("OPENSSL_CONF" => configuration)
      cases = ENDINGS.slice("end of script", "exit", "abort").flat_map do |ending, (last, status)|
        Array.new(2) { |i| ["module load that never ends, #{ending} (#{i + 1})", code, last, settings, status] }
      end
      assert_empty faulty_ends(cases)
    end
  end

  # OpenSSL reads its configuration under the lock of the file's C stream.
  # From a FIFO whose writer holds it open and sends nothing, or half a
  # file, that read never ends, and the check thread holds the lock for
  # good; the old module's end flushed every C stream and waited there for
  # ever. The end must come within the bound with the script's status.
  CONFIGURATIONS = { "nothing" => "", "half a file" => "openssl_conf = start\n[start]\nssl_conf = ss" }.freeze

  def test_a_process_ends_within_the_bound_while_a_check_reads_a_configuration_that_never_ends
    code = "4.times { Thread.new { KorvuExt.get_updates(true) } }\nsleep 0.5"
    writers = []
    with_hostile_server("serve") do
      cases = CONFIGURATIONS.flat_map do |sent, text|
        ENDINGS.slice("end of script", "exit", "abort").map do |ending, (last, status)|
          fifo = File.join(@dir, "openssl-#{writers.size}.cnf")
          File.mkfifo(fifo)
          # Both ends at once: the open does not wait for a reader, and the
          # writer stays for as long as the case runs.
          writers << File.open(fifo, File::RDWR).tap { |w| w.syswrite(text) }
          ["configuration sends #{sent}, #{ending}", code, last, update_settings.merge("OPENSSL_CONF" => fifo), status]
        end
      end
      assert_empty faulty_ends(cases)
    end
  ensure
    writers.each(&:close)
  end
end
