#pragma once
// Pearson's chi-square test of counts against a uniform distribution, with the
// critical value for a significance level computed here from the regularised
// upper incomplete gamma function (series below a+1, continued fraction above).

#include <cmath>
#include <cstdint>
#include <vector>

namespace tolvane::authenticators::test {

// Q(a, x) = Γ(a, x) / Γ(a).
inline double upper_regularized_gamma(double a, double x) {
  if (x <= 0) return 1.0;
  const double log_prefix = a * std::log(x) - x - std::lgamma(a);
  if (x < a + 1) {
    double term = 1.0 / a;
    double sum = term;
    for (int n = 1; n < 100000 && std::fabs(term) > std::fabs(sum) * 1e-17; ++n) {
      term *= x / (a + n);
      sum += term;
    }
    return 1.0 - sum * std::exp(log_prefix);
  }
  // Modified Lentz evaluation of the continued fraction.
  constexpr double kTiny = 1e-300;
  double b = x + 1 - a;
  double c = 1 / kTiny;
  double d = 1 / b;
  double h = d;
  for (int i = 1; i < 100000; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1) < 1e-16) break;
  }
  return std::exp(log_prefix) * h;
}

// The x with P(chi-square with `dof` degrees of freedom > x) = alpha.
inline double chi_square_critical(double dof, double alpha) {
  double low = 0;
  double high = dof + 100 * std::sqrt(2 * dof) + 100;
  for (int i = 0; i < 200; ++i) {
    const double mid = (low + high) / 2;
    (upper_regularized_gamma(dof / 2, mid / 2) > alpha ? low : high) = mid;
  }
  return (low + high) / 2;
}

inline double chi_square_statistic(const std::vector<std::uint64_t>& counts) {
  std::uint64_t total = 0;
  for (const std::uint64_t c : counts) total += c;
  const double expected = static_cast<double>(total) / static_cast<double>(counts.size());
  double statistic = 0;
  for (const std::uint64_t c : counts) {
    const double d = static_cast<double>(c) - expected;
    statistic += d * d / expected;
  }
  return statistic;
}

}  // namespace tolvane::authenticators::test
