// The band-limited step table, built once per process from the low-pass's
// impulse response on a grid of step_phases points per sample.
#include "audio/band_limited_step.h"

#include <cmath>
#include <vector>

namespace {

// The two windowed sincs of the low-pass (lengths in samples, cutoffs in
// units of the sample rate, Kaiser window shape). The first sets the
// transition band, the second only deepens the stopband above the rate.
struct windowed_sinc {
    int length;
    double cutoff;
    double beta;
};
constexpr windowed_sinc main_sinc{64, 0.45, 10.0};
constexpr windowed_sinc deep_sinc{12, 0.75, 7.0};
constexpr int kernel_half = (main_sinc.length + deep_sinc.length) / 2;  // 38 samples each side
static_assert(step_center == kernel_half && step_taps >= 2 * kernel_half + 2);

constexpr int grid = step_phases;        // grid points per sample
constexpr double pi = 3.14159265358979323846;

// The modified Bessel function of order 0, by its power series.
double bessel_i0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The windowed sinc on the grid, from -length/2 to +length/2.
std::vector<double> sample_sinc(const windowed_sinc& s)
{
    int points = s.length * grid + 1;
    std::vector<double> v(points);
    double norm = bessel_i0(s.beta);
    for (int i = 0; i < points; ++i) {
        double x = static_cast<double>(i - s.length * grid / 2) / grid;
        double r = 2 * x / s.length;
        double window = bessel_i0(s.beta * std::sqrt(std::fmax(0.0, 1 - r * r))) / norm;
        double arg = 2 * pi * s.cutoff * x;
        v[i] = (x == 0 ? 2 * s.cutoff : std::sin(arg) / (pi * x)) * window;
    }
    return v;
}

struct step_table {
    // Per interval p (phase p/grid .. (p+1)/grid), the cubic in the local
    // position w: difference j = value[p][j] + w (slope[p][0][j] + w (...)).
    // The higher terms are small (at most 1/grid of the value), so single
    // precision keeps them to 1e-10: the table is smaller and faster.
    std::vector<double> values;   // [step_phases][step_taps]
    std::vector<float> higher;    // [step_phases][3][step_taps]
    double peak = 0;

    step_table()
    {
        std::vector<double> a = sample_sinc(main_sinc), b = sample_sinc(deep_sinc);
        int points = static_cast<int>(a.size() + b.size()) - 1;  // 2 * kernel_half * grid + 1
        std::vector<double> kernel(points, 0.0);
        for (size_t i = 0; i < a.size(); ++i)
            for (size_t j = 0; j < b.size(); ++j) kernel[i + j] += a[i] * b[j];

        // The step: the kernel's running integral (trapezoids), scaled to end at 1.
        std::vector<double> step(points, 0.0);
        for (int k = 1; k < points; ++k) step[k] = step[k - 1] + (kernel[k - 1] + kernel[k]) / 2;
        double total = step[points - 1];
        double l1 = 0;
        for (int k = 0; k < points; ++k) {
            step[k] /= total;
            l1 += std::fabs(kernel[k]);
        }
        peak = l1 / total;

        // The step at grid index k, where index 0 is kernel_half samples before the edge.
        auto step_at = [&](long k) { return k <= 0 ? 0.0 : k >= points - 1 ? 1.0 : step[k]; };
        // Row r: the differences for an edge at phase r / grid (r may be -1 .. grid + 1).
        auto row = [&](int r, int j) {
            long k = static_cast<long>(j - step_center + kernel_half) * grid - r;
            return step_at(k) - step_at(k - grid);
        };
        values.resize(static_cast<size_t>(step_phases) * step_taps);
        higher.resize(static_cast<size_t>(step_phases) * 3 * step_taps);
        for (int p = 0; p < step_phases; ++p) {
            double* v = &values[static_cast<size_t>(p) * step_taps];
            float* h = &higher[static_cast<size_t>(p) * 3 * step_taps];
            for (int j = 0; j < step_taps; ++j) {
                // Cubic Lagrange through rows p-1, p, p+1, p+2 at w = -1, 0, 1, 2.
                double m = row(p - 1, j), r0 = row(p, j), r1 = row(p + 1, j), r2 = row(p + 2, j);
                v[j] = r0;
                h[j] = static_cast<float>(-m / 3 - r0 / 2 + r1 - r2 / 6);
                h[step_taps + j] = static_cast<float>(m / 2 - r0 + r1 / 2);
                h[2 * step_taps + j] = static_cast<float>(-m / 6 + r0 / 2 - r1 / 2 + r2 / 6);
            }
        }
    }
};

const step_table& table()
{
    static const step_table t;
    return t;
}

}  // namespace

TRILVOX_VECTOR_CLONES
void add_band_limited_step(double* deltas, double phase, double amplitude)
{
    double u = phase * step_phases;
    int p = static_cast<int>(u);
    if (p >= step_phases) p = step_phases - 1;
    if (p < 0) p = 0;
    double w = u - p;
    const step_table& t = table();
    const double* c = &t.values[static_cast<size_t>(p) * step_taps];
    const float* c1 = &t.higher[static_cast<size_t>(p) * 3 * step_taps];
    const float* c2 = c1 + step_taps;
    const float* c3 = c2 + step_taps;
    for (int j = 0; j < step_taps; ++j)
        deltas[j] += amplitude * (c[j] + w * (c1[j] + w * (c2[j] + w * static_cast<double>(c3[j]))));
}

double band_limited_peak() { return table().peak; }
