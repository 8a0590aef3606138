#pragma once
// Paired timing for a shared, noisy machine: a case and its reference run alternately, pair by
// pair (which of the two goes first alternates too), so a burst of load from other work falls on
// both alike. The figure is the median of the per-pair ratios, with their interquartile range.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tobrel::bench {

inline double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double time_ms(const std::function<void()>& fn) {
    const double t0 = now_ms();
    fn();
    return now_ms() - t0;
}

inline double quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double pos = q * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(pos);
    const auto hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}
inline double median(const std::vector<double>& v) {
    return quantile(v, 0.5);
}

struct Paired {
    std::vector<double> a, b; // milliseconds per run
    double a_ms() const { return median(a); }
    double b_ms() const { return median(b); }
    std::vector<double> ratios() const {
        std::vector<double> r;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
        return r;
    }
    double ratio() const { return median(ratios()); }
};

// `rounds` pairs of one run of `a` and one of `b`, after one unmeasured run of each.
inline Paired alternate(int rounds, const std::function<void()>& a, const std::function<void()>& b) {
    a();
    b();
    Paired p;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            p.a.push_back(time_ms(a));
            p.b.push_back(time_ms(b));
        } else {
            p.b.push_back(time_ms(b));
            p.a.push_back(time_ms(a));
        }
    }
    return p;
}

// The same, with work before each run that is not timed (a fresh account, a copy of the data).
inline Paired alternate_prepared(int rounds, const std::function<void()>& prepare_a,
                                 const std::function<void()>& a, const std::function<void()>& prepare_b,
                                 const std::function<void()>& b) {
    prepare_a();
    a();
    prepare_b();
    b();
    Paired p;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            prepare_a();
            p.a.push_back(time_ms(a));
            prepare_b();
            p.b.push_back(time_ms(b));
        } else {
            prepare_b();
            p.b.push_back(time_ms(b));
            prepare_a();
            p.a.push_back(time_ms(a));
        }
    }
    return p;
}

// One line: both medians and the ratio of a to b.
inline void print_pair(const std::string& label, const std::string& a_name, const std::string& b_name,
                       const Paired& p) {
    const auto r = p.ratios();
    std::printf("%-44s %s %.2f ms | %s %.2f ms | ratio %.3f (pairs %.3f-%.3f, %zu)\n", label.c_str(),
                a_name.c_str(), p.a_ms(), b_name.c_str(), p.b_ms(), p.ratio(), quantile(r, 0.25),
                quantile(r, 0.75), r.size());
    std::fflush(stdout);
}

} // namespace tobrel::bench
