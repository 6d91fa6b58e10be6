/*
 * Tests the pulse field's visual state and the values derived from it. Sanitising clamps the six
 * floats to 0..1 and wraps the time into the loop period. The dynamics, the orb wobble and the
 * loop phase are then computed from the sanitised state. The orb paths are the same trajectory
 * sampled at the present and at three past moments. Each test builds states directly, calls the
 * free functions and compares them with hand-computed numbers, listed case by case in local
 * tables.
 */
#include "ui/PulseFieldOrbs.h"
#include "ui/PulseFieldVisualState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvane::ui;

namespace
{
// Non-finite inputs go through the same clamping as out-of-range ones, and are expected to come
// out as 0.
constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();

// Sets every one of the six floats of a state to the same value.
PulseFieldVisualState uniformState (float value)
{
    // The time is held at 0 and animating at true, so only the floats vary between cases; the loop
    // below checks that sanitising leaves animating untouched.
    return { value, value, value, value, 0.0, true, value, value };
}
} // namespace

TEST (PulseFieldVisualStateTest, SanitisingClampsEveryFloatToTheUnitRange)
{
    struct Case
    {
        float in, expected;
    };

    // Covers both sides of the range, the non-finite values, and the exact bounds 0 and 1, which
    // must pass unchanged.
    for (const auto& c : { Case { -0.5f, 0.0f }, Case { notANumber, 0.0f }, Case { infinity, 0.0f }, Case { -infinity, 0.0f },
                           Case { 1.7f, 1.0f }, Case { 0.25f, 0.25f }, Case { 1.0f, 1.0f }, Case { 0.0f, 0.0f } })
    {
        SCOPED_TRACE (c.in);
        const auto s = sanitisePulseFieldVisualState (uniformState (c.in));

        for (auto field : { s.saturation, s.ember, s.energy, s.transient, s.flux, s.velvet })
            EXPECT_EQ (field, c.expected);
        EXPECT_TRUE (s.animating);
    }
}

TEST (PulseFieldVisualStateTest, SanitisingWrapsTheTimeIntoTheLoopPeriod)
{
    struct Case
    {
        double in, expected;
    };

    constexpr auto period = 909.0909090909091;
    // Worked values: -1 wraps up to 908.09 and 1000 wraps down to 90.91. Exactly one period
    // becomes 0, and 3 periods + 2 becomes 2. Any non-finite time becomes 0.
    for (const auto& c : { Case { -1.0, period - 1.0 },
                           Case { 1000.0, 1000.0 - period },
                           Case { 12.5, 12.5 },
                           Case { period, 0.0 },
                           Case { 3.0 * period + 2.0, 2.0 },
                           Case { std::numeric_limits<double>::infinity(), 0.0 },
                           Case { -std::numeric_limits<double>::infinity(), 0.0 },
                           Case { std::numeric_limits<double>::quiet_NaN(), 0.0 } })
    {
        SCOPED_TRACE (c.in);
        PulseFieldVisualState state;
        state.time = c.in;
        const auto s = sanitisePulseFieldVisualState (state);
        // The 1e-9 tolerance allows for the rounding of the double subtraction. The two checks
        // after it hold the result in the half-open range [0, period).
        EXPECT_NEAR (s.time, c.expected, 1.0e-9);
        EXPECT_GE (s.time, 0.0);
        EXPECT_LT (s.time, period);
    }

    EXPECT_NEAR (pulseFieldLoopPeriod, period, 1.0e-12);
}

TEST (PulseFieldVisualStateTest, DynamicsOfTellingStates)
{
    struct Case
    {
        const char* name;
        PulseFieldVisualState state;
        float transientSwell, transientOpacity, haloScale, baseOpacity, pulseOpacity, energyOpacity;
        double time;
    };

    // 2 pi x 0.11 x 1.25 s: the breath's angle at t = 1.25 s.
    const auto breathAt1_25 = std::sin (static_cast<float> (0.6911503837897545 * 1.25));

    // Expected values are the products worked out by hand. For example, a transient of 1 alone
    // gives a swell of 0.4375, an opacity of 0.06 x 0.4375 = 0.02625 and a halo of 1 + 0.045 x
    // 0.4375. Not animating zeroes the time, so the given 1.25 s has no effect. Animating with
    // 1.25 s plus one period wraps back to 1.25 s, so it breathes as at 1.25 s.
    const Case cases[] {
        { "transient alone swells with a quarter drive",
          { 0.0f, 0.0f, 0.0f, 1.0f, 0.0, false, 0.0f, 0.0f },
          0.4375f, 0.02625f, 1.0f + 0.045f * 0.4375f, 0.01f, 0.003f, 0.0f, 0.0 },
        { "full drive at rest has the largest halo without breath",
          { 1.0f, 0.0f, 1.0f, 1.0f, 0.0, false, 0.0f, 0.0f },
          1.0f, 0.06f, 1.055f, 0.08f, 0.033f, 0.012f, 0.0 },
        { "not animating ignores the given time and the breath",
          { 1.0f, 0.0f, 0.0f, 0.0f, 1.25, false, 0.0f, 0.0f },
          0.0f, 0.0f, 1.0f, 0.08f, 0.033f, 0.0f, 0.0 },
        { "animating breathes with the wrapped time",
          { 1.0f, 0.0f, 0.0f, 0.0f, 1.25 + 909.0909090909091, true, 0.0f, 0.0f },
          0.0f, 0.0f, 1.0f + 0.01f * breathAt1_25, 0.08f, 0.033f, 0.0f, 1.25 },
        { "energy at half saturation",
          { 0.5f, 0.0f, 0.5f, 0.0f, 0.0, true, 0.0f, 0.0f },
          0.0f, 0.0f, 1.0f + 0.01f * 0.5f * 0.625f, 0.045f, 0.018f, 0.012f * 0.5f * 0.625f, 0.0 },
        { "hostile inputs are sanitised first",
          { notANumber, 2.0f, -infinity, infinity, std::numeric_limits<double>::infinity(), true, notANumber, -1.0f },
          0.0f, 0.0f, 1.0f, 0.01f, 0.003f, 0.0f, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto d = evaluatePulseFieldDynamics (c.state);
        EXPECT_NEAR (d.transientSwell, c.transientSwell, 1.0e-6f);
        EXPECT_NEAR (d.transientOpacity, c.transientOpacity, 1.0e-6f);
        EXPECT_NEAR (d.haloScale, c.haloScale, 1.0e-6f);
        EXPECT_NEAR (d.baseOpacity, c.baseOpacity, 1.0e-6f);
        EXPECT_NEAR (d.pulseOpacity, c.pulseOpacity, 1.0e-6f);
        EXPECT_NEAR (d.energyOpacity, c.energyOpacity, 1.0e-6f);
        EXPECT_NEAR (d.time, c.time, 1.0e-9);
        EXPECT_EQ (d.animating, c.state.animating);
    }

    // The same hostile state, with a finite time, shows the clamped floats directly. The ember of
    // 2 becomes 1 and every NaN or negative value becomes 0.
    const auto hostile = evaluatePulseFieldDynamics ({ notANumber, 2.0f, -infinity, infinity, 0.0, true, notANumber, -1.0f });
    EXPECT_EQ (hostile.saturation, 0.0f);
    EXPECT_EQ (hostile.ember, 1.0f);
    EXPECT_EQ (hostile.energy, 0.0f);
    EXPECT_EQ (hostile.transient, 0.0f);
    EXPECT_EQ (hostile.flux, 0.0f);
    EXPECT_EQ (hostile.velvet, 0.0f);
}

TEST (PulseFieldVisualStateTest, OrbTrajectories)
{
    // At phase 0 without wobble.
    const auto a = orbAPosition (0.0f, 0.0f);
    // At phase 0 each sine's phase term vanishes, so only the constant offsets remain. For orb A
    // this gives 0.2025 - 1.05 + 0.0909 = -0.7566 in x and 0.2317 - 0.03 = 0.2017 in y, which the
    // rounded checks below confirm.
    EXPECT_NEAR (a.x, 0.52 * std::sin (0.4) - 1.05 + 0.1 * std::sin (2.0), 1.0e-6);
    EXPECT_NEAR (a.y, 0.26 * std::sin (1.1) - 0.03, 1.0e-6);
    EXPECT_NEAR (a.x, -0.7566, 1.0e-4);
    EXPECT_NEAR (a.y, 0.2017, 1.0e-4);

    const auto b = orbBPosition (0.0f, 0.0f);
    EXPECT_NEAR (b.x, 0.50 * std::sin (2.7) + 1.02 + 0.09 * std::sin (0.3), 1.0e-6);
    EXPECT_NEAR (b.y, 0.25 * std::sin (4.0) + 0.05, 1.0e-6);

    const auto c = orbCPosition (0.0f, 0.0f);
    EXPECT_NEAR (c.x, 0.68 * std::sin (4.5), 1.0e-6);
    EXPECT_NEAR (c.y, 0.29 * std::sin (0.8) - 0.06, 1.0e-6);

    // The wobble adds its own harmonics.
    const auto wobbled = orbAPosition (0.0f, 0.1f);
    // Orb A's wobble terms scale linearly with the wobble amount: 0.1 times sin 0.2 in x and cos
    // 1.7 in y.
    EXPECT_NEAR (wobbled.x - a.x, 0.1 * std::sin (0.2), 1.0e-6);
    EXPECT_NEAR (wobbled.y - a.y, 0.1 * std::cos (1.7), 1.0e-6);

    // Integer harmonics: the trajectories close after one loop (phase 2 pi).
    for (auto* orb : { &orbAPosition, &orbBPosition, &orbCPosition })
    {
        const auto start = orb (0.0f, 0.05f);
        // 6.2831853f is 2 pi rounded to float. The 5e-4 tolerance covers that rounding as it
        // passes through the harmonics.
        const auto end = orb (6.2831853f, 0.05f);
        EXPECT_NEAR (start.x, end.x, 5.0e-4);
        EXPECT_NEAR (start.y, end.y, 5.0e-4);
    }
}

TEST (PulseFieldVisualStateTest, OrbWobblePhaseAndTrails)
{
    struct Case
    {
        const char* name;
        PulseFieldVisualState state;
        float wobble;
    };

    // The rest value 0.025 is the floor of the wobble. Full energy and transient add 0.035 and
    // 0.055, for 0.115. An energy of 0.03 stays under the threshold and adds nothing. With
    // saturation 0 the energy term is gated to 0.2 of itself: 0.025 + 0.007.
    const Case cases[] {
        { "at rest", {}, 0.025f },
        { "full energy and transient", { 1.0f, 0.0f, 1.0f, 1.0f, 0.0, true, 0.0f, 0.0f }, 0.025f + 0.035f + 0.055f },
        { "energy below its threshold", { 1.0f, 0.0f, 0.03f, 0.0f, 0.0, true, 0.0f, 0.0f }, 0.025f },
        // gate 0.2: energy fully on gives e = 0.2.
        { "gated by saturation", { 0.0f, 0.0f, 1.0f, 0.0f, 0.0, true, 0.0f, 0.0f }, 0.025f + 0.035f * 0.2f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (pulseFieldOrbWobble (c.state), c.wobble, 1.0e-6f);
    }

    // The phase runs linearly over the loop, so a quarter of the period maps to pi / 2.
    EXPECT_NEAR (pulseFieldLoopPhase (909.0909090909091 / 4.0), 3.14159265f / 2.0f, 1.0e-6f);

    // The trail points are the same trajectory 183.3 ms, 366.7 ms and 550 ms in the past.
    const auto phase = pulseFieldLoopPhase (10.0);
    const auto paths = evaluatePulseFieldOrbPaths (phase, 0.04f);
    // The delays are 0, 1.1/6 = 0.1833 s, 2.2/6 = 0.3667 s and 0.55 s. They index paths.b as
    // current, first trail, second trail and tail.
    const double delays[] { 0.0, 1.0 / 6.0 * 1.1, 2.0 / 6.0 * 1.1, 0.55 };
    for (int moment = 0; moment < 4; ++moment)
    {
        SCOPED_TRACE (moment);
        // Each expected point is recomputed from the earlier time's own phase. So the test checks
        // that the trail phase offsets match these delays.
        const auto expected = orbBPosition (pulseFieldLoopPhase (10.0 - delays[moment]), 0.04f);
        EXPECT_NEAR (paths.b[(size_t) moment].x, expected.x, 2.0e-4f);
        EXPECT_NEAR (paths.b[(size_t) moment].y, expected.y, 2.0e-4f);
    }
}

TEST (PulseFieldVisualStateTest, RenderStatsFiniteness)
{
    PulseFieldRenderStats stats;
    // A default-constructed stats value counts as finite. Each copy below spoils one field, and
    // either a non-finite value or a negative width is enough to fail.
    EXPECT_TRUE (stats.isFinite());

    auto withNaNMean = stats;
    withNaNMean.meanLuminance = notANumber;
    EXPECT_FALSE (withNaNMean.isFinite());

    auto withInfinitePeak = stats;
    withInfinitePeak.peakAlpha = infinity;
    EXPECT_FALSE (withInfinitePeak.isFinite());

    auto withNegativeWidth = stats;
    withNegativeWidth.width = -1;
    EXPECT_FALSE (withNegativeWidth.isFinite());
}
