/*
 * Supplies the glow's fragment program as a single GLSL source string. For each fragment, main
 * places the fragment in the glow rectangle and drops anything outside an elliptical envelope. It
 * then builds a horizontal band of cloud from value noise advected by a closed flow. The cloud is
 * lit by the three orbs, whose positions and trails arrive as uniforms: wide scatter and trailing
 * wakes apply only where vapour is dense, and sharp cores are laid on top. The result is written
 * premultiplied and scaled by pixelAlpha.
 */
#include "ui/PulseFieldShader.h"

namespace corvane::ui
{
// Identifiers must not contain the words the framework replaces for a 3.2 context (the 1.x input
// qualifier, the 1.x colour output and the 1.x texture lookup), since it replaces them as plain
// text.
const char* pulseFieldFragmentShaderSource() noexcept
{
    // The GLSL raw-string delimiter lets the source contain quotes and )" sequences without
    // escapes. The loop period 909.090909 and the palette are literal numbers inside the string.
    // Changing pulseFieldLoopPeriod or the look-and-feel colours therefore does not change the
    // shader, and its smoothstep ranges must be edited alongside pulseFieldOrbWobble's.
    return R"GLSL(
// screenBounds.zw: half the render target's size in pixels (set by the framework).
uniform vec4 screenBounds;

// The glow rectangle, normalised to the render target (x, y, w, h).
uniform vec4 uGlowRect;
uniform float uTime;
uniform float uSaturation;
uniform float uEnergy;
uniform float uTransient;
uniform float uEmber;
uniform float uFlux;
uniform float uVelvet;

// The orbs now and 183.3 ms, 366.7 ms and 550 ms ago, in world coordinates.
uniform vec2 uOrbA;
uniform vec2 uOrbB;
uniform vec2 uOrbC;
uniform vec2 uOrbATrail1;
uniform vec2 uOrbBTrail1;
uniform vec2 uOrbCTrail1;
uniform vec2 uOrbATrail2;
uniform vec2 uOrbBTrail2;
uniform vec2 uOrbCTrail2;
uniform vec2 uOrbATail;
uniform vec2 uOrbBTail;
uniform vec2 uOrbCTail;

float clamp01 (float x)
{
    return clamp (x, 0.0, 1.0);
}

// The final product reaches about 2e4, so its last bits decide the result: the dot product
// dot (q, q.yzx + 33.33) is written out in a fixed left-to-right order, because drivers sum a
// dot () in orders of their own and the picture would then differ from one GPU to another.
float hash21 (vec2 p)
{
    vec3 q = fract (vec3 (p.x, p.y, p.x) * vec3 (0.1031, 0.1030, 0.0973));
    q += q.x * (q.y + 33.33) + q.y * (q.z + 33.33) + q.z * (q.x + 33.33);
    return fract ((q.x + q.y) * q.z);
}

// Value noise with a quintic fade, so that it is smooth across cell borders.
float noise21 (vec2 p)
{
    vec2 cell = floor (p);
    vec2 f = fract (p);
    vec2 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);

    float n00 = hash21 (cell);
    float n10 = hash21 (cell + vec2 (1.0, 0.0));
    float n01 = hash21 (cell + vec2 (0.0, 1.0));
    float n11 = hash21 (cell + vec2 (1.0, 1.0));

    return mix (mix (n00, n10, u.x), mix (n01, n11, u.x), u.y);
}

// Each octave: scaled by 2 and rotated by about 37 degrees, then shifted.
vec2 nextOctave (vec2 p)
{
    return vec2 (1.6 * p.x - 1.2 * p.y, 1.2 * p.x + 1.6 * p.y);
}

float fbm4 (vec2 p)
{
    vec2 p2 = nextOctave (p) + vec2 (17.1, 9.2);
    vec2 p3 = nextOctave (p2) + vec2 (8.3, 19.7);
    vec2 p4 = nextOctave (p3) + vec2 (23.4, 4.6);

    return 0.5333333 * noise21 (p) + 0.2666667 * noise21 (p2)
         + 0.1333333 * noise21 (p3) + 0.0666667 * noise21 (p4);
}

// A piece of an orb's wake: a soft capsule from head to tail whose light fades with its age
// (0 at the orb, 1 at the tail end) and which vanishes while the orb hardly moves.
float fadingWakeSegment (vec2 point, vec2 head, vec2 tail, float radius, float ageStart, float ageEnd)
{
    vec2 segment = tail - head;
    float lengthSquared = max (dot (segment, segment), 1.0e-6);
    float position = clamp01 (dot (point - head, segment) / lengthSquared);
    vec2 offset = point - (head + position * segment);
    float distanceSquared = dot (offset, offset);

    float age = mix (ageStart, ageEnd, position);
    float afterglow = 1.0 - smoothstep (0.0, 1.0, age);
    float fade = afterglow * afterglow * smoothstep (0.05, 0.16, age)
               * smoothstep (0.000036, 0.001225, lengthSquared);

    float localRadius = radius * mix (1.0, 0.52, age);
    return fade * exp (-1.30 * distanceSquared / (localRadius * localRadius));
}

float orbWake (vec2 point, vec2 current, vec2 trail1, vec2 trail2, vec2 tailEnd, float radius)
{
    float wake = fadingWakeSegment (point, current, trail1, radius, 0.0, 0.3333333);
    wake = max (wake, fadingWakeSegment (point, trail1, trail2, radius, 0.3333333, 0.6666667));
    return max (wake, fadingWakeSegment (point, trail2, tailEnd, radius, 0.6666667, 1.0));
}

void main()
{
    // Where this fragment sits in the glow rectangle.
    vec2 viewportSize = max (2.0 * screenBounds.zw, vec2 (1.0));
    vec2 screenUV = pixelPos / viewportSize;
    vec2 glowSize = max (uGlowRect.zw, vec2 (0.0001));
    vec2 uv = (screenUV - uGlowRect.xy) / glowSize;

    // The elliptical safety envelope: exactly transparent before every side of the rectangle.
    vec2 stageP = (uv - 0.5) * 2.0;
    float stageRadius = length (vec2 (stageP.x / 0.99, stageP.y / 0.94));
    float edgeFade = 1.0 - smoothstep (0.72, 0.995, stageRadius);

    if (edgeFade <= 0.0)
    {
        gl_FragColor = vec4 (0.0);
        return;
    }

    // Inputs, shaped so that quiet audio hardly moves the field.
    float saturation = clamp01 (uSaturation);
    float ember = clamp01 (uEmber);
    float flux = clamp01 (uFlux);
    float velvet = clamp01 (uVelvet);
    float audioGate = 0.20 + 0.80 * saturation;
    float energy = smoothstep (0.03, 0.78, clamp01 (uEnergy)) * audioGate;
    float transient = smoothstep (0.008, 0.38, clamp01 (uTransient)) * audioGate;
    float hit = transient * transient * (3.0 - 2.0 * transient);

    // Every motion is an integer harmonic of the loop phase, so the clock may wrap.
    float time = max (uTime, 0.0);
    float phi = 6.2831853 * time / 909.090909;

    // World coordinates: equal units on both axes, optical centre slightly above the middle.
    float aspect = clamp ((glowSize.x * viewportSize.x) / max (glowSize.y * viewportSize.y, 1.0), 0.5, 4.0);
    vec2 heroLocal = stageP - vec2 (0.0, -0.0227273);
    vec2 world = vec2 (heroLocal.x * aspect, heroLocal.y);

    // One closed flow carries the whole vapour; every scale samples the same advected point.
    vec2 transport = 0.28 * vec2 (cos (37.0 * phi), sin (37.0 * phi))
                   + 0.10 * vec2 (cos (61.0 * phi + 1.2), sin (53.0 * phi + 0.6));
    vec2 back = world - transport;
    vec2 flowCoord = 0.48 * back + 0.15 * vec2 (cos (29.0 * phi + 0.7), sin (29.0 * phi + 0.7));
    vec2 flow = vec2 (noise21 (flowCoord + vec2 (3.7, 11.2)), noise21 (flowCoord + vec2 (19.3, -5.8))) * 2.0 - 1.0;
    float warpDepth = 0.20 + 0.055 * saturation + 0.045 * energy + 0.030 * hit;
    vec2 advected = back - warpDepth * vec2 (flow.x, 0.72 * flow.y);
    float macro = fbm4 (0.86 * advected + vec2 (4.1, 1.7));
    float detail = noise21 (3.05 * advected + vec2 (11.3, -2.4));

    // Cloud density: a soft horizontal band of noise-shaped vapour.
    float cloudWidth = 0.67 + 0.06 * energy + 0.025 * hit;
    float cloudY = world.y + 0.105 * flow.y - 0.045 * sin (43.0 * phi);
    float carrier = exp (-1.35 * cloudY * cloudY / max (cloudWidth * cloudWidth, 0.0001));
    float densitySignal = 0.82 * macro + 0.18 * detail + 0.035 * energy;
    float body = smoothstep (0.29 - 0.030 * saturation, 0.73, densitySignal);
    body = (0.11 + 0.89 * body) * (0.78 + 0.22 * smoothstep (0.18, 0.82, macro));
    float cloudDensity = edgeFade * carrier * body;

    // Cloud opacity, breathing at 0.11 Hz, softly limited to 0.34 and dithered against banding.
    float breath = 0.5 + 0.5 * sin (6.2831853 * 0.11 * time);
    float cloudLevel = 0.012 + 0.092 * saturation + (0.004 + 0.018 * saturation) * breath
                     + 0.034 * energy + 0.012 * hit;
    float rawCloud = 1.62 * mix (1.08, 1.00, ember) * cloudDensity * cloudLevel;
    float cloudAlpha = 0.34 * (1.0 - exp (-rawCloud / 0.34));
    cloudAlpha += (hash21 (floor (pixelPos)) - 0.5) * (1.0 / 255.0) * edgeFade * smoothstep (0.02, 0.30, cloudDensity);
    cloudAlpha = clamp (cloudAlpha, 0.0, 0.34);

    // The model palette.
    vec3 ultraviolet = vec3 (0.5451, 0.4863, 1.0000);
    vec3 lime = vec3 (0.7804, 0.9529, 0.4196);
    vec3 amber = vec3 (1.0000, 0.7216, 0.4196);
    vec3 surface = vec3 (0.0902, 0.1020, 0.1882);
    vec3 mutedViolet = mix (ultraviolet, surface, 0.34);
    vec3 fluxAccent = vec3 (0.7216, 0.5804, 1.0000);
    vec3 fluxSecondary = vec3 (0.4549, 0.3765, 0.7804);
    vec3 velvetAccent = vec3 (0.9412, 0.6510, 0.7216);
    vec3 velvetSecondary = vec3 (0.6902, 0.3725, 0.4745);

    vec3 cloudPrimary = mix (mix (mix (ultraviolet, amber, ember), fluxAccent, flux), velvetAccent, velvet);
    vec3 cloudSecondary = mix (mix (mix (lime, mutedViolet, ember), fluxSecondary, flux), velvetSecondary, velvet);
    vec3 modelAccent = mix (mix (mix (lime, amber, ember), fluxAccent, flux), velvetAccent, velvet);

    float colourField = smoothstep (0.16, 0.84, 0.68 * macro + 0.32 * detail);
    float secondaryMix = mix (mix (0.16, 0.10, ember), mix (0.42, 0.30, ember), colourField);
    vec3 cloudColour = mix (cloudPrimary, cloudSecondary, secondaryMix);

    // The light is sampled at a point displaced by the same flow, so it ripples with the vapour.
    vec2 lightPosition = world + (0.055 + 0.025 * energy) * vec2 (flow.x, 0.80 * flow.y);
    vec2 toA = lightPosition - uOrbA;
    vec2 toB = lightPosition - uOrbB;
    vec2 toC = lightPosition - uOrbC;
    float dA2 = dot (toA, toA);
    float dB2 = dot (toB, toB);
    float dC2 = dot (toC, toC);
    float thirdWeight = 0.04 + 0.96 * hit;

    // Wakes: three fading segments behind each orb.
    float wakeRadius = 0.245 + 0.030 * energy + 0.025 * hit;
    float wakeA = orbWake (lightPosition, uOrbA, uOrbATrail1, uOrbATrail2, uOrbATail, wakeRadius);
    float wakeB = orbWake (lightPosition, uOrbB, uOrbBTrail1, uOrbBTrail2, uOrbBTail, wakeRadius);
    float wakeC = orbWake (lightPosition, uOrbC, uOrbCTrail1, uOrbCTrail2, uOrbCTail, wakeRadius);
    float trailWake = 1.0 - (1.0 - 0.90 * wakeA) * (1.0 - 0.85 * wakeB) * (1.0 - thirdWeight * wakeC);

    // Orb cores.
    float coreRadius = 0.125 + 0.012 * energy + 0.018 * hit;
    float cr2 = coreRadius * coreRadius;
    float coreA = clamp01 (0.94 * exp (-2.35 * dA2 / cr2));
    float coreB = clamp01 (0.88 * exp (-2.45 * dB2 / cr2));
    float coreC = clamp01 (thirdWeight * exp (-2.30 * dC2 / cr2));
    float orbCore = 1.0 - (1.0 - coreA) * (1.0 - coreB) * (1.0 - coreC);

    // Orb scatter: the wide light each orb throws into the vapour.
    float scatterRadius = 0.50 + 0.04 * energy + 0.04 * hit;
    float sr2 = scatterRadius * scatterRadius;
    float scatterA = clamp01 (0.90 * exp (-1.55 * dA2 / sr2));
    float scatterB = clamp01 (0.86 * exp (-1.62 * dB2 / sr2));
    float scatterC = clamp01 (thirdWeight * exp (-1.50 * dC2 / sr2));
    float orbScatter = 1.0 - (1.0 - scatterA) * (1.0 - scatterB) * (1.0 - scatterC);
    float orbDrive = clamp (0.07 + 0.46 * saturation + 0.22 * energy + 0.62 * hit, 0.0, 1.25);

    // Lit cloud: only the vapour scatters the light, so the light moves through the cloud.
    float scatteringDensity = cloudDensity * mix (0.60, 1.0, smoothstep (0.20, 0.78, macro));
    float rawScatter = 0.48 * orbDrive * orbScatter * scatteringDensity
                     + 0.24 * orbDrive * trailWake * scatteringDensity;
    float scatterAlpha = 0.25 * (1.0 - exp (-rawScatter / 0.25));
    vec3 scatterColour = mix (cloudColour, modelAccent, 0.76 + 0.08 * hit);
    vec3 litColour = scatterColour * scatterAlpha + cloudColour * cloudAlpha * (1.0 - scatterAlpha);
    float litAlpha = scatterAlpha + cloudAlpha * (1.0 - scatterAlpha);

    // The cores over the cloud, a little stronger where the vapour is dense.
    float rawCore = 1.16 * orbDrive * orbCore * edgeFade * edgeFade
                  * (0.40 + 0.60 * smoothstep (0.05, 0.58, cloudDensity));
    float coreAlpha = 0.84 * (1.0 - exp (-rawCore / 0.84));
    vec3 colour = modelAccent * coreAlpha + litColour * (1.0 - coreAlpha);
    float alpha = coreAlpha + litAlpha * (1.0 - coreAlpha);

    gl_FragColor = vec4 (colour * pixelAlpha, alpha * pixelAlpha);
}
)GLSL";
}
} // namespace corvane::ui
