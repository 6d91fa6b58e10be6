/*
 * A C++ transcription of the pulse-field fragment program, used as a reference in tests. On the
 * CPU side, sanitise bounds each weight to [0, 1] and wraps time into one loop. uniformsFor then
 * derives the wobble and loop phase, places the three orbs and three trailing points for each, and
 * expresses the glow rectangle as fractions of the viewport. evaluateFragmentStages runs the
 * numbered stages from the fade envelope through warp, cloud, colour, light, wakes, cores and
 * scatter to a premultiplied output. It records each intermediate in FragmentStages, so tests can
 * compare single stages as well as the final colour.
 */
#include "PulseFieldShaderReference.h"

#include <algorithm>
#include <cmath>

// Written out stage by stage and in the order of the fragment program, with every constant as a
// float literal, so that the arithmetic matches single-precision GLSL as closely as C++ allows.

namespace corvane::test::shader_reference
{
namespace
{
//============================================================================== GLSL building blocks
Vec2 operator+ (Vec2 a, Vec2 b) { return { a.x + b.x, a.y + b.y }; }
Vec2 operator- (Vec2 a, Vec2 b) { return { a.x - b.x, a.y - b.y }; }
Vec2 operator* (Vec2 a, float s) { return { a.x * s, a.y * s }; }
Vec2 operator* (float s, Vec2 a) { return { s * a.x, s * a.y }; }

float dot (Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
float length (Vec2 v) { return std::sqrt (v.x * v.x + v.y * v.y); }
// As in GLSL, the result is x − floor(x), so fract(−0.25) is 0.75, whereas std::fmod would give
// −0.25.
float fract (float x) { return x - std::floor (x); }
// A NaN x passes through unchanged, because both comparisons inside std::max and std::min are
// false.
float clamp (float x, float lo, float hi) { return std::min (std::max (x, lo), hi); }
float clamp01 (float x) { return clamp (x, 0.0f, 1.0f); }
float mix (float a, float b, float t) { return a + (b - a) * t; }

Rgb mix (Rgb a, Rgb b, float t) { return { mix (a.r, b.r, t), mix (a.g, b.g, t), mix (a.b, b.b, t) }; }
Rgb operator* (Rgb c, float s) { return { c.r * s, c.g * s, c.b * s }; }
Rgb operator+ (Rgb a, Rgb b) { return { a.r + b.r, a.g + b.g, a.b + b.b }; }

float smoothstep (float edge0, float edge1, float x)
{
    // edge0 must differ from edge1. For example, smoothstep(0.72, 0.995, 0.8575) gives t = 0.5 and
    // returns 0.5.
    const auto t = clamp01 ((x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

// The one-sided smoothstep of the wobble: 0 below 0 or when not finite, 1 above 1.
float unitSmoothstep (float x)
{
    // The finiteness check comes first because a NaN fails both x < 0 and x > 1 and would
    // otherwise reach the polynomial.
    if (! std::isfinite (x) || x < 0.0f)
        return 0.0f;
    if (x > 1.0f)
        return 1.0f;
    return x * x * (3.0f - 2.0f * x);
}

float sanitiseUnit (float value)
{
    // NaN, both infinities and negative values all map to 0, so +infinity gives 0, while 1e30
    // gives 1.
    if (std::isfinite (value) && ! (value < 0.0f))
        return std::min (value, 1.0f);
    return 0.0f;
}

//============================================================================== palette
constexpr Rgb ultraviolet { 0.5451f, 0.4863f, 1.0000f };
constexpr Rgb lime { 0.7804f, 0.9529f, 0.4196f };
constexpr Rgb amber { 1.0000f, 0.7216f, 0.4196f };
constexpr Rgb surface { 0.0902f, 0.1020f, 0.1882f };
constexpr Rgb fluxAccent { 0.7216f, 0.5804f, 1.0000f };
constexpr Rgb fluxSecondary { 0.4549f, 0.3765f, 0.7804f };
constexpr Rgb velvetAccent { 0.9412f, 0.6510f, 0.7216f };
constexpr Rgb velvetSecondary { 0.6902f, 0.3725f, 0.4745f };

//============================================================================== stages 1 and 2
struct Envelope
{
    // Kept together so that stageRadiusAt and evaluateFragmentStages derive the radius and fade
    // the same way.
    Vec2 viewportSize, glowSize, stageP;
    float stageRadius = 0, edgeFade = 0;
};

Envelope envelopeAt (const Uniforms& u, Vec2 pixelPos, Vec2 screenBoundsZW)
{
    Envelope e;
    // The viewport is taken as twice screenBoundsZW, with each side at least 1 so that the
    // division below cannot be by zero.
    e.viewportSize = { std::max (2.0f * screenBoundsZW.x, 1.0f), std::max (2.0f * screenBoundsZW.y, 1.0f) };
    const Vec2 screenUV { pixelPos.x / e.viewportSize.x, pixelPos.y / e.viewportSize.y };
    // A floor of 0.0001 keeps an empty glow rectangle from dividing by zero.
    e.glowSize = { std::max (u.glowRect[2], 0.0001f), std::max (u.glowRect[3], 0.0001f) };
    const Vec2 uv { (screenUV.x - u.glowRect[0]) / e.glowSize.x, (screenUV.y - u.glowRect[1]) / e.glowSize.y };

    // Maps the glow rectangle onto [−1, 1] on each axis: uv 0 gives −1, 0.5 gives 0 and 1 gives 1.
    e.stageP = (uv - Vec2 { 0.5f, 0.5f }) * 2.0f;
    // An elliptical radius: the point (0.99, 0) has radius 1, and a corner (1, 1) has about 1.47.
    // The fade is full up to 0.72 and zero from 0.995, so corners are always cut.
    e.stageRadius = length ({ e.stageP.x / 0.99f, e.stageP.y / 0.94f });
    e.edgeFade = 1.0f - smoothstep (0.72f, 0.995f, e.stageRadius);
    return e;
}

float wakeOf (Vec2 lightPosition, Vec2 current, Vec2 trail1, Vec2 trail2, Vec2 tail, float radius)
{
    // Consecutive segments run from the head towards the tail, with ages 0 to 1/3, 1/3 to 2/3 and
    // 2/3 to 1; the maximum of the three keeps the joints from adding up.
    const auto first = fadingWakeSegment (lightPosition, current, trail1, radius, 0.0f, 0.3333333f);
    const auto second = fadingWakeSegment (lightPosition, trail1, trail2, radius, 0.3333333f, 0.6666667f);
    const auto third = fadingWakeSegment (lightPosition, trail2, tail, radius, 0.6666667f, 1.0f);
    return std::max (std::max (first, second), third);
}
} // namespace

//============================================================================== CPU side
VisualState sanitise (const VisualState& state)
{
    VisualState s;
    s.saturation = sanitiseUnit (state.saturation);
    s.ember = sanitiseUnit (state.ember);
    s.energy = sanitiseUnit (state.energy);
    s.transient = sanitiseUnit (state.transient);
    s.flux = sanitiseUnit (state.flux);
    s.velvet = sanitiseUnit (state.velvet);
    s.animating = state.animating;

    // A NaN or infinite time falls back to 0.
    if (std::isfinite (state.time))
    {
        // std::fmod keeps the sign of the dividend, so a negative time such as −123456.75 is
        // shifted up by one period into [0, loopPeriodSeconds).
        auto wrapped = std::fmod (state.time, loopPeriodSeconds);
        if (wrapped < 0.0)
            wrapped += loopPeriodSeconds;
        s.time = wrapped;
    }
    else
    {
        s.time = 0.0;
    }
    return s;
}

float loopPhaseFor (double sanitisedTime)
{
    // Computed in double and then narrowed, so it gives 2π at the end of one loop period.
    return static_cast<float> (sanitisedTime * 6.283185307179586 / loopPeriodSeconds);
}

float orbWobbleFor (const VisualState& s)
{
    // Mirrors stage 3: (x − 0.03) / 0.75 and (x − 0.008) / 0.372 are the ramps of smoothstep(0.03,
    // 0.78) and smoothstep(0.008, 0.38). The wobble ranges from 0.025 at rest to 0.115 with
    // saturation, energy and transient all at 1. With saturation 0 the gate is 0.2, so the maximum
    // is 0.025 + 0.007 + 0.055 × 0.104, about 0.038.
    const auto gate = 0.2f + 0.8f * s.saturation;
    const auto e = unitSmoothstep ((s.energy - 0.03f) / 0.75f) * gate;
    const auto tr = unitSmoothstep ((s.transient - 0.008f) / 0.372f) * gate;
    const auto hit = tr * tr * (3.0f - 2.0f * tr);
    return 0.025f + 0.035f * e + 0.055f * hit;
}

Vec2 orbAPosition (float phi, float w)
{
    // Orb A drifts around x = −1.05, y = −0.03. Every frequency is an integer multiple of phi, so
    // the path closes exactly when phi advances by 2π.
    return { 0.52f * std::sin (71.0f * phi + 0.4f) - 1.05f + 0.10f * std::sin (137.0f * phi + 2.0f) + w * std::sin (149.0f * phi + 0.2f),
             0.26f * std::sin (83.0f * phi + 1.1f) - 0.03f + w * std::cos (127.0f * phi + 1.7f) };
}

Vec2 orbBPosition (float phi, float w)
{
    // Orb B is centred near x = 1.02, y = 0.05, with its own integer frequencies so that it moves
    // out of step with A.
    return { 0.50f * std::sin (67.0f * phi + 2.7f) + 1.02f + 0.09f * std::sin (131.0f * phi + 0.3f) + w * std::sin (139.0f * phi + 2.6f),
             0.25f * std::sin (79.0f * phi + 4.0f) + 0.05f + w * std::cos (151.0f * phi + 0.5f) };
}

Vec2 orbCPosition (float phi, float w)
{
    // Orb C has no x offset and sits at y = −0.06, between A and B; its visibility is gated later
    // by thirdWeight.
    return { 0.68f * std::sin (73.0f * phi + 4.5f) + w * std::sin (157.0f * phi + 4.1f),
             0.29f * std::sin (89.0f * phi + 0.8f) - 0.06f + w * std::cos (143.0f * phi + 3.0f) };
}

Uniforms uniformsFor (const VisualState& state, float glowX, float glowY, float glowW, float glowH,
                      float viewportX, float viewportY, float viewportW, float viewportH)
{
    const auto s = sanitise (state);
    const auto w = orbWobbleFor (s);
    const auto phi = loopPhaseFor (s.time);

    Uniforms u;
    u.time = static_cast<float> (s.time);
    u.saturation = s.saturation;
    u.energy = s.energy;
    u.transient = s.transient;
    u.ember = s.ember;
    u.flux = s.flux;
    u.velvet = s.velvet;

    // The trail phases are single-precision differences, like the trajectories themselves.
    const float phases[4] { phi,
                            phi - static_cast<float> (trailPhaseOffsets[0]),
                            phi - static_cast<float> (trailPhaseOffsets[1]),
                            phi - static_cast<float> (trailPhaseOffsets[2]) };
    // Pointer tables let one loop fill the current, trail1, trail2 and tail points of each orb, in
    // the order that wakeOf reads them.
    Vec2* const aPoints[4] { &u.orbA, &u.orbATrail1, &u.orbATrail2, &u.orbATail };
    Vec2* const bPoints[4] { &u.orbB, &u.orbBTrail1, &u.orbBTrail2, &u.orbBTail };
    Vec2* const cPoints[4] { &u.orbC, &u.orbCTrail1, &u.orbCTrail2, &u.orbCTail };
    for (int i = 0; i < 4; ++i)
    {
        *aPoints[i] = orbAPosition (phases[i], w);
        *bPoints[i] = orbBPosition (phases[i], w);
        *cPoints[i] = orbCPosition (phases[i], w);
    }

    // With no usable viewport, the glow rectangle itself serves as the viewport, so glowRect
    // becomes {0, 0, 1, 1} for a non-empty glow.
    if (viewportW <= 0.0f || viewportH <= 0.0f)
    {
        viewportX = glowX;
        viewportY = glowY;
        viewportW = glowW;
        viewportH = glowH;
    }
    // Glow position and size as fractions of the viewport. For example, a glow at (100, 50) of
    // size 200 × 100 in a 400 × 200 viewport at the origin gives {0.25, 0.25, 0.5, 0.5}.
    u.glowRect[0] = (glowX - viewportX) / viewportW;
    u.glowRect[1] = (glowY - viewportY) / viewportH;
    u.glowRect[2] = glowW / viewportW;
    u.glowRect[3] = glowH / viewportH;
    return u;
}

//============================================================================== shader functions
float hash21 (Vec2 p)
{
    // A deterministic value in [0, 1) from fract, so the same input, such as one pixel cell,
    // always gets the same value.
    float qx = fract (p.x * 0.1031f);
    float qy = fract (p.y * 0.1030f);
    float qz = fract (p.x * 0.0973f);
    const auto d = qx * (qy + 33.33f) + qy * (qz + 33.33f) + qz * (qx + 33.33f);
    qx += d;
    qy += d;
    qz += d;
    return fract ((qx + qy) * qz);
}

float noise21 (Vec2 p)
{
    const Vec2 i { std::floor (p.x), std::floor (p.y) };
    const Vec2 f { fract (p.x), fract (p.y) };
    // A quintic fade, 6f⁵ − 15f⁴ + 10f³, so the blend between lattice corners has continuous first
    // and second derivatives; f = 0.5 gives u = 0.5.
    const Vec2 u { f.x * f.x * f.x * (f.x * (f.x * 6.0f - 15.0f) + 10.0f),
                   f.y * f.y * f.y * (f.y * (f.y * 6.0f - 15.0f) + 10.0f) };

    const auto a = hash21 (i);
    const auto b = hash21 (i + Vec2 { 1.0f, 0.0f });
    const auto c = hash21 (i + Vec2 { 0.0f, 1.0f });
    const auto d = hash21 (i + Vec2 { 1.0f, 1.0f });
    // Value noise: the four corner hashes are blended along x and then along y, so the result
    // stays in [0, 1).
    return mix (mix (a, b, u.x), mix (c, d, u.x), u.y);
}

float fbm4 (Vec2 p)
{
    // The matrix has determinant 4, so each octave is rotated and scaled by 2, and the added
    // offsets keep the octaves from sharing a lattice.
    const auto rotate = [] (Vec2 v) { return Vec2 { 1.6f * v.x - 1.2f * v.y, 1.2f * v.x + 1.6f * v.y }; };
    const auto p1 = p;
    const auto p2 = rotate (p1) + Vec2 { 17.1f, 9.2f };
    const auto p3 = rotate (p2) + Vec2 { 8.3f, 19.7f };
    const auto p4 = rotate (p3) + Vec2 { 23.4f, 4.6f };
    // The weights are 8/15, 4/15, 2/15 and 1/15, which sum to 1, so the result stays in the range
    // of noise21.
    return 0.5333333f * noise21 (p1) + 0.2666667f * noise21 (p2) + 0.1333333f * noise21 (p3) + 0.0666667f * noise21 (p4);
}

float fadingWakeSegment (Vec2 point, Vec2 head, Vec2 tail, float radius, float ageStart, float ageEnd)
{
    const auto segment = tail - head;
    // A floor of 1e-6 keeps a zero-length segment, where head equals tail, from dividing by zero.
    const auto l2 = std::max (dot (segment, segment), 1.0e-6f);
    // The projection of point onto the segment, held to the segment's ends: 0 at the head and 1 at
    // the tail.
    const auto position = clamp01 (dot (point - head, segment) / l2);
    const auto offset = point - (head + position * segment);
    const auto d2 = dot (offset, offset);
    const auto age = mix (ageStart, ageEnd, position);
    const auto fadeOut = 1.0f - smoothstep (0.0f, 1.0f, age);
    // The fade is zero at age 1 and below age 0.05, so the wake starts a little behind the head.
    // The length term hides segments shorter than 0.006 and is full from 0.035.
    const auto fade = fadeOut * fadeOut * smoothstep (0.05f, 0.16f, age) * smoothstep (0.000036f, 0.001225f, l2);
    // The wake narrows from the full radius at age 0 to 0.52 of it at age 1.
    const auto r = radius * mix (1.0f, 0.52f, age);
    return fade * std::exp (-1.30f * d2 / (r * r));
}

//============================================================================== the fragment program
float stageRadiusAt (const Uniforms& u, Vec2 pixelPos, Vec2 screenBoundsZW)
{
    // Uses the same envelope as stages 1 and 2, so tests can locate pixels inside or outside the
    // fade without running the whole program.
    return envelopeAt (u, pixelPos, screenBoundsZW).stageRadius;
}

FragmentStages evaluateFragmentStages (const Uniforms& u, Vec2 pixelPos, Vec2 screenBoundsZW, float pixelAlpha)
{
    FragmentStages st;

    // 1, 2. Coordinates and the safety envelope.
    const auto envelope = envelopeAt (u, pixelPos, screenBoundsZW);
    st.stageRadius = envelope.stageRadius;
    st.edgeFade = envelope.edgeFade;
    // edgeFade ≤ 0 means stageRadius ≥ 0.995; the pixel is discarded and every later field, output
    // included, keeps its default.
    if (st.edgeFade <= 0.0f)
    {
        st.discarded = true;
        return st;
    }
    const auto edgeFade = st.edgeFade;

    // 3. Inputs.
    st.saturation = clamp01 (u.saturation);
    st.ember = clamp01 (u.ember);
    st.flux = clamp01 (u.flux);
    st.velvet = clamp01 (u.velvet);
    // With saturation 0, energy and transient still act at 20 % strength.
    st.audioGate = 0.20f + 0.80f * st.saturation;
    st.energy = smoothstep (0.03f, 0.78f, clamp01 (u.energy)) * st.audioGate;
    st.transient = smoothstep (0.008f, 0.38f, clamp01 (u.transient)) * st.audioGate;
    // Applies the smoothstep polynomial a second time, which sharpens the transient into a hit.
    st.hit = st.transient * st.transient * (3.0f - 2.0f * st.transient);
    const auto saturation = st.saturation;
    const auto ember = st.ember;
    const auto energy = st.energy;
    const auto hit = st.hit;

    // 4. Clock.
    st.time = std::max (u.time, 0.0f);
    // The loop phase advances by 2π for every 909.090909 seconds of time.
    st.phase = 6.2831853f * st.time / 909.090909f;
    const auto phi = st.phase;

    // 5. Aspect.
    const auto viewportSize = envelope.viewportSize;
    const auto glowSize = envelope.glowSize;
    // The glow's width over its height in pixels, held to [0.5, 4]; for example, a glow of 896 ×
    // 352 pixels gives about 2.545.
    st.aspect = clamp ((glowSize.x * viewportSize.x) / std::max (glowSize.y * viewportSize.y, 1.0f), 0.5f, 4.0f);

    // 6. World coordinates, around the optical centre.
    const auto heroLocal = envelope.stageP - Vec2 { 0.0f, -0.0227273f };
    st.world = { heroLocal.x * st.aspect, heroLocal.y };
    const auto world = st.world;

    // 7. Transport and warp.
    st.transport = 0.28f * Vec2 { std::cos (37.0f * phi), std::sin (37.0f * phi) }
                   + 0.10f * Vec2 { std::cos (61.0f * phi + 1.2f), std::sin (53.0f * phi + 0.6f) };
    const auto back = world - st.transport;
    const auto flowCoord = 0.48f * back + 0.15f * Vec2 { std::cos (29.0f * phi + 0.7f), std::sin (29.0f * phi + 0.7f) };
    // Two noise samples at separate offsets, remapped from [0, 1] to [−1, 1].
    st.flow = Vec2 { noise21 (flowCoord + Vec2 { 3.7f, 11.2f }), noise21 (flowCoord + Vec2 { 19.3f, -5.8f }) } * 2.0f
              - Vec2 { 1.0f, 1.0f };
    const auto flow = st.flow;
    st.warpDepth = 0.20f + 0.055f * saturation + 0.045f * energy + 0.030f * hit;
    // The vertical warp is 0.72 of the horizontal.
    st.advected = back - st.warpDepth * Vec2 { flow.x, 0.72f * flow.y };
    st.macro = fbm4 (0.86f * st.advected + Vec2 { 4.1f, 1.7f });
    st.detail = noise21 (3.05f * st.advected + Vec2 { 11.3f, -2.4f });
    const auto macro = st.macro;
    const auto detail = st.detail;

    // 8. Cloud density.
    const auto cloudWidth = 0.67f + 0.06f * energy + 0.025f * hit;
    const auto cloudY = world.y + 0.105f * flow.y - 0.045f * std::sin (43.0f * phi);
    // A Gaussian band across y whose width grows with energy and hit; the max() guards the
    // division.
    st.carrier = std::exp (-1.35f * cloudY * cloudY / std::max (cloudWidth * cloudWidth, 0.0001f));
    const auto densitySignal = 0.82f * macro + 0.18f * detail + 0.035f * energy;
    const auto bodyStep = smoothstep (0.29f - 0.030f * saturation, 0.73f, densitySignal);
    st.body = (0.11f + 0.89f * bodyStep) * (0.78f + 0.22f * smoothstep (0.18f, 0.82f, macro));
    st.cloudDensity = edgeFade * st.carrier * st.body;
    const auto cloudDensity = st.cloudDensity;

    // 9. Cloud opacity, dithered against banding.
    st.breath = 0.5f + 0.5f * std::sin (6.2831853f * 0.11f * st.time);
    st.cloudLevel = 0.012f + 0.092f * saturation + (0.004f + 0.018f * saturation) * st.breath + 0.034f * energy + 0.012f * hit;
    const auto rawCloud = 1.62f * mix (1.08f, 1.00f, ember) * cloudDensity * st.cloudLevel;
    // A soft limit: the result is close to raw for small values and approaches 0.34, so a raw
    // value of 0.34 gives about 0.215.
    st.cloudAlphaBeforeDither = 0.34f * (1.0f - std::exp (-rawCloud / 0.34f));
    const Vec2 pixelCell { std::floor (pixelPos.x), std::floor (pixelPos.y) };
    // The dither is at most ±0.5/255, fixed for each integer pixel cell, and fades out near the
    // edge and in thin cloud.
    const auto dither = (hash21 (pixelCell) - 0.5f) * (1.0f / 255.0f) * edgeFade * smoothstep (0.02f, 0.30f, cloudDensity);
    // The clamp keeps the dithered alpha within [0, 0.34].
    st.cloudAlpha = clamp (st.cloudAlphaBeforeDither + dither, 0.0f, 0.34f);
    const auto cloudAlpha = st.cloudAlpha;

    // 10. Colours.
    const auto mutedViolet = mix (ultraviolet, surface, 0.34f);
    // Ember is blended first, then flux, then velvet, so with flux and velvet both at 1, velvet's
    // colour wins.
    st.cloudPrimary = mix (mix (mix (ultraviolet, amber, ember), fluxAccent, st.flux), velvetAccent, st.velvet);
    st.cloudSecondary = mix (mix (mix (lime, mutedViolet, ember), fluxSecondary, st.flux), velvetSecondary, st.velvet);
    st.modelAccent = mix (mix (mix (lime, amber, ember), fluxAccent, st.flux), velvetAccent, st.velvet);
    st.colourField = smoothstep (0.16f, 0.84f, 0.68f * macro + 0.32f * detail);
    // The secondary share runs from 0.16 to 0.42 with ember 0, and from 0.10 to 0.30 with ember 1.
    st.secondaryMix = mix (mix (0.16f, 0.10f, ember), mix (0.42f, 0.30f, ember), st.colourField);
    st.cloudColour = mix (st.cloudPrimary, st.cloudSecondary, st.secondaryMix);

    // 11. Light sampling.
    st.lightPosition = world + (0.055f + 0.025f * energy) * Vec2 { flow.x, 0.80f * flow.y };
    const auto light = st.lightPosition;
    const auto toA = light - u.orbA;
    const auto toB = light - u.orbB;
    const auto toC = light - u.orbC;
    st.dA2 = dot (toA, toA);
    st.dB2 = dot (toB, toB);
    st.dC2 = dot (toC, toC);
    // Orb C contributes only 4 % until a transient hit raises its weight towards 1.
    st.thirdWeight = 0.04f + 0.96f * hit;
    const auto thirdWeight = st.thirdWeight;

    // 12. Wakes.
    const auto wakeRadius = 0.245f + 0.030f * energy + 0.025f * hit;
    st.wakeA = wakeOf (light, u.orbA, u.orbATrail1, u.orbATrail2, u.orbATail, wakeRadius);
    st.wakeB = wakeOf (light, u.orbB, u.orbBTrail1, u.orbBTrail2, u.orbBTail, wakeRadius);
    st.wakeC = wakeOf (light, u.orbC, u.orbCTrail1, u.orbCTrail2, u.orbCTail, wakeRadius);
    // A screen-style union: 1 − ∏(1 − w) stays within 1 however many wakes overlap.
    st.trailWake = 1.0f - (1.0f - 0.90f * st.wakeA) * (1.0f - 0.85f * st.wakeB) * (1.0f - thirdWeight * st.wakeC);

    // 13. Orb cores.
    const auto coreRadius = 0.125f + 0.012f * energy + 0.018f * hit;
    const auto cr2 = coreRadius * coreRadius;
    const auto coreA = clamp01 (0.94f * std::exp (-2.35f * st.dA2 / cr2));
    const auto coreB = clamp01 (0.88f * std::exp (-2.45f * st.dB2 / cr2));
    const auto coreC = clamp01 (thirdWeight * std::exp (-2.30f * st.dC2 / cr2));
    st.orbCore = 1.0f - (1.0f - coreA) * (1.0f - coreB) * (1.0f - coreC);

    // 14. Orb scatter.
    const auto scatterRadius = 0.50f + 0.04f * energy + 0.04f * hit;
    const auto sr2 = scatterRadius * scatterRadius;
    const auto scatterA = clamp01 (0.90f * std::exp (-1.55f * st.dA2 / sr2));
    const auto scatterB = clamp01 (0.86f * std::exp (-1.62f * st.dB2 / sr2));
    const auto scatterC = clamp01 (thirdWeight * std::exp (-1.50f * st.dC2 / sr2));
    st.orbScatter = 1.0f - (1.0f - scatterA) * (1.0f - scatterB) * (1.0f - scatterC);
    // For example, saturation, energy and hit all at 1 give 1.37, which the clamp holds to 1.25.
    st.orbDrive = clamp (0.07f + 0.46f * saturation + 0.22f * energy + 0.62f * hit, 0.0f, 1.25f);
    const auto orbDrive = st.orbDrive;

    // 15. Lit cloud: the orbs' light scattered by the same vapour density.
    const auto scatteringDensity = cloudDensity * mix (0.60f, 1.0f, smoothstep (0.20f, 0.78f, macro));
    const auto rawScatter = 0.48f * orbDrive * st.orbScatter * scatteringDensity + 0.24f * orbDrive * st.trailWake * scatteringDensity;
    // The same soft limit as the cloud, approaching 0.25.
    st.scatterAlpha = 0.25f * (1.0f - std::exp (-rawScatter / 0.25f));
    const auto scatterAlpha = st.scatterAlpha;
    const auto scatterColour = mix (st.cloudColour, st.modelAccent, 0.76f + 0.08f * hit);
    // Scatter is composited over the cloud with the "over" operator on premultiplied colour.
    st.litColour = scatterColour * scatterAlpha + st.cloudColour * cloudAlpha * (1.0f - scatterAlpha);
    st.litAlpha = scatterAlpha + cloudAlpha * (1.0f - scatterAlpha);

    // 16. Cores over the cloud.
    const auto rawCore = 1.16f * orbDrive * st.orbCore * edgeFade * edgeFade * (0.40f + 0.60f * smoothstep (0.05f, 0.58f, cloudDensity));
    // Soft-limited to 0.84; edgeFade is squared, so the cores fade faster than the cloud towards
    // the edge.
    st.coreAlpha = 0.84f * (1.0f - std::exp (-rawCore / 0.84f));
    const auto colour = st.modelAccent * st.coreAlpha + st.litColour * (1.0f - st.coreAlpha);
    const auto alpha = st.coreAlpha + st.litAlpha * (1.0f - st.coreAlpha);

    // 17. Output, premultiplied.
    st.output = { colour.r * pixelAlpha, colour.g * pixelAlpha, colour.b * pixelAlpha, alpha * pixelAlpha };
    return st;
}

Rgba evaluateFragment (const Uniforms& u, Vec2 pixelPos, Vec2 screenBoundsZW, float pixelAlpha)
{
    return evaluateFragmentStages (u, pixelPos, screenBoundsZW, pixelAlpha).output;
}
} // namespace corvane::test::shader_reference
