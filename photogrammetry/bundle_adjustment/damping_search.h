// The damping search every Levenberg-Marquardt adjuster shares: the three
// candidates around the damping factor carried from the last iteration,
// then a search from kLambdaStart growing by the drawn factor c.
#pragma once

#include <cstdlib>

// Damping factors: candidates outside (kLambdaLow, kLambdaHigh) are
// skipped, the search starts at kLambdaStart and takes at most
// kLambdaSearchTries tries.
constexpr double kLambdaLow = 0.001;
constexpr double kLambdaHigh = 100000000.0;
constexpr double kLambdaStart = 0.003;
constexpr int kLambdaSearchTries = 20;
// A trial is accepted below this factor times the reference error.
constexpr double kLambdaAcceptance = 1.001;

// The growth factor of one damping search: one rand() draw, in [4, 5].
inline double draw_lambda_factor() { return static_cast<double>(rand()) / 2147483647.0 + 4.0; }

// Outcome of one damped trial. A trial is judged by its error first,
// whatever the size of its step: a step small enough to count as converged
// is kept only when its error is below the bound too.
enum class DampingTrial {
  kRejected,   // not solved, or the error did not fall far enough
  kConverged,  // accepted, and the step was small enough to end the run
  kAccepted,   // the error fell below the acceptance bound
};

// How a damping search ended.
enum class DampingSearch {
  kKept,       // a trial converged or was accepted
  kExhausted,  // every try was rejected; lambda is kLambdaStart and the caller falls back
  kStopped,    // stopped() answered true before a trial; restore() has just run
};

// Runs restore() before every candidate and every try, then trial(lambda)
// for the candidates lambda / c, lambda, lambda * c (each only inside the
// range) and the search, asking stopped() before each trial. kKept when a
// trial converged or was accepted; lambda then holds its factor (unchanged
// for a converged candidate).
template <typename Restore, typename Trial, typename Stopped>
DampingSearch search_damping(double& lambda, double c, Restore restore, Trial trial, Stopped stopped) {
  const double candidates[3] = {lambda / c, lambda, lambda * c};
  for (double candidate : candidates) {
    restore();
    if (!(kLambdaLow < candidate && candidate < kLambdaHigh)) continue;
    if (stopped()) return DampingSearch::kStopped;
    const DampingTrial outcome = trial(candidate);
    if (outcome == DampingTrial::kConverged) return DampingSearch::kKept;
    if (outcome == DampingTrial::kAccepted) {
      lambda = candidate;
      return DampingSearch::kKept;
    }
  }
  lambda = kLambdaStart;
  for (int k = 0; k < kLambdaSearchTries; ++k) {
    restore();
    if (stopped()) return DampingSearch::kStopped;
    if (trial(lambda) != DampingTrial::kRejected) return DampingSearch::kKept;
    if (k + 1 < kLambdaSearchTries) lambda = c * lambda;
  }
  lambda = kLambdaStart;
  return DampingSearch::kExhausted;
}
