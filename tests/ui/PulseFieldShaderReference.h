#pragma once

// A CPU reference of the pulse field's glow: the orb trajectories and uniforms that the component
// computes before drawing, and the fragment program evaluated for one fragment. The OpenGL
// read-back test renders the real shader on a real context and compares its pixels with this
// reference at a grid of points. It is written separately from the shader, from the description of
// the glow, so that a misreading in one of the two shows up as a difference instead of being
// shared by both.
//
// Everything is single-precision float arithmetic with GLSL's meanings:
// fract (x) = x - floor (x), mix (a, b, t) = a + (b - a) t, clamp (x, lo, hi) = min (max (x, lo), hi),
// smoothstep (a, b, x) = t^2 (3 - 2 t) with t = clamp ((x - a) / (b - a), 0, 1),
// length (v) = sqrt (v.x^2 + v.y^2).
// Plain C++20 without JUCE, so it also builds on its own.

namespace corvane::test::shader_reference
{
struct Vec2
{
    float x = 0, y = 0;
};

// The shader's uniforms, as the component sets them in the shader's activation callback.
struct Uniforms
{
    float glowRect[4] {}; // uGlowRect: x, y, w, h, viewport-normalised
    float time = 0, saturation = 0, energy = 0, transient = 0, ember = 0, flux = 0, velvet = 0;
    Vec2 orbA, orbB, orbC; // current
    Vec2 orbATrail1, orbBTrail1, orbCTrail1;
    Vec2 orbATrail2, orbBTrail2, orbCTrail2;
    Vec2 orbATail, orbBTail, orbCTail;
};

// Premultiplied, as the shader outputs it.
struct Rgba
{
    float r = 0, g = 0, b = 0, a = 0;
};

// The pulse field's visual state as a caller holds it; uniformsFor sanitises it first, so raw
// (out-of-range, negative, non-finite) values may be passed.
struct VisualState
{
    float saturation = 0, ember = 0, energy = 0, transient = 0;
    double time = 0;
    bool animating = true;
    float flux = 0, velvet = 0;
};

// Everything the component computes on the CPU before drawing: the sanitised state, the orb wobble,
// the loop phase, the twelve orb points and the glow rectangle normalised to the viewport. A
// viewport of zero or negative width or height is replaced by the glow rectangle, as the
// component's draw does.
Uniforms uniformsFor (const VisualState& state, float glowX, float glowY, float glowW, float glowH,
                      float viewportX, float viewportY, float viewportW, float viewportH);

// The fragment program for one fragment. pixelPos is the fragment position in render-target pixels,
// origin top left (a fragment's centre is at integer + 0.5); screenBoundsZW are the uniform
// screenBounds.zw (half the render target's width and height); pixelAlpha the graphics context's
// opacity.
Rgba evaluateFragment (const Uniforms& u, Vec2 pixelPos, Vec2 screenBoundsZW, float pixelAlpha = 1.0f);

// The stage radius that the safety envelope uses for a fragment; at 0.995 or more the fragment is
// exactly transparent, below 0.72 the envelope is fully open.
float stageRadiusAt (const Uniforms& u, Vec2 pixelPos, Vec2 screenBoundsZW);

//==============================================================================
// Helpers: the pieces above, open for tests that want to look at one stage.

struct Rgb
{
    float r = 0, g = 0, b = 0;
};

// The clamping every consumer applies to a state: each float to 0..1 (negative or non-finite
// becomes 0), the time wrapped into the loop period (non-finite becomes 0).
VisualState sanitise (const VisualState& state);

inline constexpr double loopPeriodSeconds = 100.0 / 0.11; // 909.0909090909091
inline constexpr double trailPhaseOffsets[3] { 0.00126710906624794,    // first trail point, 183.3 ms ago
                                               0.00253421813249588,    // second trail point, 366.7 ms ago
                                               0.0038013269659131765 }; // tail end, 550 ms ago

// The loop phase for a sanitised time, computed in double and narrowed.
float loopPhaseFor (double sanitisedTime);
// The audio-driven amplitude of the orbs' fast wobble, from a sanitised state.
float orbWobbleFor (const VisualState& sanitisedState);

Vec2 orbAPosition (float phase, float wobble);
Vec2 orbBPosition (float phase, float wobble);
Vec2 orbCPosition (float phase, float wobble);

float hash21 (Vec2 p);
float noise21 (Vec2 p);
float fbm4 (Vec2 p);
float fadingWakeSegment (Vec2 point, Vec2 head, Vec2 tail, float radius, float ageStart, float ageEnd);

// The intermediate values of one fragment, named after the program's own quantities.
struct FragmentStages
{
    float stageRadius = 0, edgeFade = 0;
    bool discarded = false; // edgeFade <= 0: transparent, nothing below is computed

    float saturation = 0, ember = 0, flux = 0, velvet = 0;
    float audioGate = 0, energy = 0, transient = 0, hit = 0;
    float time = 0, phase = 0, aspect = 0;
    Vec2 world, transport, flow, advected;
    float warpDepth = 0, macro = 0, detail = 0;

    float carrier = 0, body = 0, cloudDensity = 0;
    float breath = 0, cloudLevel = 0, cloudAlphaBeforeDither = 0, cloudAlpha = 0;

    Rgb cloudPrimary, cloudSecondary, modelAccent, cloudColour;
    float colourField = 0, secondaryMix = 0;

    Vec2 lightPosition;
    float dA2 = 0, dB2 = 0, dC2 = 0, thirdWeight = 0;
    float wakeA = 0, wakeB = 0, wakeC = 0, trailWake = 0;
    float orbCore = 0, orbScatter = 0, orbDrive = 0;
    float scatterAlpha = 0, coreAlpha = 0;
    Rgb litColour;
    float litAlpha = 0;

    Rgba output;
};

FragmentStages evaluateFragmentStages (const Uniforms& u, Vec2 pixelPos, Vec2 screenBoundsZW, float pixelAlpha = 1.0f);
} // namespace corvane::test::shader_reference
