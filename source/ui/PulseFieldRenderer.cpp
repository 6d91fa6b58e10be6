/*
 * Renders the pulse field in software into a small ARGB image and gathers statistics over the
 * result. render sanitises the state and derives its dynamics, then builds the palette and three
 * elliptical lobes once. It then walks every pixel. For each one it sums the lobe and halo-ring
 * weights, turns them into a depth, a colour and an opacity capped at maximumOpacity, and dithers
 * any visible opacity by a hash of the pixel position. Each pixel is written as premultiplied
 * bytes while alpha, luminance and radius totals build up. rasterSizeFor picks the image size, and
 * nothing is kept between calls.
 */
#include "ui/PulseFieldRenderer.h"

#include "ui/SaturatorLookAndFeel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace corvane::ui
{
namespace
{
    struct Rgb
    {
        float r = 0.0f, g = 0.0f, b = 0.0f;
    };

    Rgb rgbOf (juce::Colour colour) noexcept
    {
        return { colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue() };
    }

    // Maps 8-bit channels to 0..1, so 255 gives 1 and 128 gives about 0.502.
    Rgb rgbOf (int red, int green, int blue) noexcept
    {
        return { (float) red / 255.0f, (float) green / 255.0f, (float) blue / 255.0f };
    }

    // Linear blend: t = 0 gives p and t = 1 gives q. t is not clamped.
    Rgb mix (Rgb p, Rgb q, float t) noexcept
    {
        return { p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t };
    }

    // A smooth, compactly supported kernel: 1 at q <= 0, falling smoothly to exactly 0 at q = 1.
    float bump (float q) noexcept
    {
        // A non-finite q falls to 0 here, so a NaN weight never reaches the sums.
        if (! std::isfinite (q) || q >= 1.0f)
            return 0.0f;
        if (q <= 0.0f)
            return 1.0f;
        // For example, q = 0.5 gives exp (−1) ≈ 0.368. As q nears 1 the exponent tends to −∞ and
        // the value to 0.
        return std::exp (-q / (1.0f - q));
    }

    float clampUnit (float x) noexcept
    {
        // Unlike std::clamp alone, this sends NaN to 0.
        return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
    }

    std::uint8_t toByte (float x) noexcept
    {
        if (! std::isfinite (x) || x < 0.0f)
            return 0;
        if (x > 1.0f)
            return 255;
        // Rounds to nearest. For example, 0.15 gives lround (38.25) = 38.
        return (std::uint8_t) std::lround (255.0f * x);
    }

    std::uint8_t premultiplied (std::uint8_t channel, std::uint8_t alpha) noexcept
    {
        // The shift below divides by 256, not 255. Without this case, 255 × 255 + 127 would shift
        // to 254 and opaque pixels would lose a step.
        if (alpha == 255)
            return channel;
        // For example, channel 200 and alpha 38 give (7600 + 127) >> 8 = 30.
        return (std::uint8_t) (((unsigned) channel * alpha + 127u) >> 8);
    }

    struct Lobe
    {
        // cx and cy are the centre and rx and ry the radii, all in 0..1 raster units. pulse is
        // 0..1 and tint is the blend toward the secondary colour.
        float cx, cy, rx, ry, weight, pulse, tint;
    };
} // namespace

juce::Point<int> PulseFieldRenderer::rasterSizeFor (int width, int height, float scale) noexcept
{
    if (width < 1 || height < 1)
        return {};

    // For example, an 800 × 300 component at scale 0.25 gives 200 × 75. Scale 2 clamps to 0.5 and
    // gives 400 × 150.
    const auto usedScale = std::isfinite (scale) ? std::clamp (scale, 0.125f, 0.5f) : 0.25f;
    const auto side = [usedScale] (int length)
    { return std::clamp ((int) std::lround ((float) length * usedScale), 1, maximumSide); };
    return { side (width), side (height) };
}

PulseFieldRenderStats PulseFieldRenderer::render (juce::Image& image, juce::Point<int> size, PulseFieldVisualState state)
{
    PulseFieldRenderStats stats;

    if (size.x <= 0 || size.y <= 0)
    {
        // The image is cleared so the caller never keeps a stale picture alongside zero
        // statistics.
        image = {};
        return stats;
    }

    const auto width = std::min (size.x, maximumSide);
    const auto height = std::min (size.y, maximumSide);

    // Reallocating only on a change of size or format lets a caller that renders every frame reuse
    // one buffer. A new image starts transparent.
    if (! image.isValid() || image.getFormat() != juce::Image::ARGB || image.getWidth() != width
        || image.getHeight() != height)
        image = juce::Image (juce::Image::ARGB, width, height, true);

    // evaluatePulseFieldDynamics sanitises again; sanitising twice leaves the values unchanged.
    const auto d = evaluatePulseFieldDynamics (sanitisePulseFieldVisualState (state));
    const auto e = d.ember, f = d.flux, v = d.velvet;
    // This is the breath angle, 2π × 0.11 Hz × t. It is 0 when not animating, because d.time is
    // then 0.
    const auto a = static_cast<float> (pulseFieldBreathRate * d.time);

    // The model palette: the shader's cloudPrimary and cloudSecondary.
    using LookAndFeel = SaturatorLookAndFeel;
    const auto mutedViolet = mix (rgbOf (LookAndFeel::ultraviolet()), rgbOf (LookAndFeel::surface()), 0.34f);
    const auto primary = mix (mix (mix (rgbOf (LookAndFeel::ultraviolet()), rgbOf (LookAndFeel::emberAccent()), e),
                                   rgbOf (LookAndFeel::fluxAccent()), f),
                              rgbOf (LookAndFeel::velvetAccent()), v);
    // Like the shader's cloudSecondary, this is mixed in the same order: ember, then flux, then
    // velvet.
    const auto secondary = mix (mix (mix (rgbOf (LookAndFeel::accent()), mutedViolet, e), rgbOf (116, 96, 199), f),
                                rgbOf (176, 95, 121), v);

    // Geometry.
    const auto haloWidthDivisor = 1.0f - 0.04f * e;
    // These divisors stretch the halo ellipse with ember: wider and slightly shorter.
    const auto haloHeightDivisor = 0.94f + 0.08f * e;
    const auto haloRadius = 0.67f * d.haloScale;
    const auto haloWidth = 0.2f * d.haloScale;
    // A still picture takes the pulse's mid value of 0.5, so the pose is the same at every time.
    const auto haloPulse = d.animating ? 0.5f + 0.5f * std::sin (a + 0.44f) : 0.5f;
    // The drift is at most 0.004 raster units at full saturation.
    const auto wobble = d.animating ? 0.004f * d.saturation : 0.0f;

    const auto lobePulse = [&] (float phase) { return d.animating ? 0.5f + 0.5f * std::sin (a + phase) : 0.5f; };
    // The lobe size moves by at most ±0.5 × wobble around haloScale.
    const auto lobeScale = [&] (float pulse)
    { return d.animating ? d.haloScale * (1.0f + (pulse - 0.5f) * wobble) : d.haloScale; };
    const auto lobe = [&] (float phase, float cx, float cy, float rx, float ry, float weight, float tint)
    {
        const auto pulse = lobePulse (phase);
        const auto scale = lobeScale (pulse);
        // The centres drift on slow sin and cos terms. Each lobe's phase shifts it, so the three
        // lobes never move in step.
        return Lobe { cx + wobble * std::sin (0.37f * a + phase),
                      cy + wobble * std::cos (0.29f * a + phase),
                      rx * scale,
                      ry * scale,
                      weight,
                      pulse,
                      tint };
    };

    // One dominant central lobe (weight 0.86) sits between two weaker side lobes. Their phases are
    // about 2.1 rad apart, so they breathe in turn.
    const std::array<Lobe, 3> lobes {
        lobe (0.18f, 0.5f, 0.5f, 0.46f - 0.03f * e, 0.42f + 0.04f * e, 0.86f, 0.18f + 0.07f * e),
        lobe (2.08f, 0.40f + 0.02f * e, 0.54f + 0.01f * e, 0.29f - 0.02f * e, 0.27f + 0.04f * e, 0.35f, 0.48f - 0.06f * e),
        lobe (4.16f, 0.61f - 0.02f * e, 0.46f - 0.02f * e, 0.28f, 0.28f + 0.02f * e, 0.31f, 0.55f - 0.01f * e),
    };

    // These are double totals, so summing up to 512 × 512 values keeps its precision.
    double alphaSum = 0.0, luminanceSum = 0.0, radiusSum = 0.0, edgeSum = 0.0;
    double peakAlpha = 0.0, peakLuminance = 0.0;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    std::uint32_t rowSeed = 0;

    // Each row gets a different seed. Because that seed is set by the row index alone, the dither
    // pattern depends only on the pixel's position.
    for (int y = 0; y < height; ++y, rowSeed -= 669632447u)
    {
        auto* row = pixels.getLinePointer (y);
        // rv runs from 0 at the top row to 1 at the bottom. A single row sits at 0.5, which avoids
        // dividing by zero.
        const auto rv = height == 1 ? 0.5f : (float) y / (float) (height - 1);
        const auto vy = 2.0f * (rv - 0.5f);

        for (int x = 0; x < width; ++x)
        {
            const auto ru = width == 1 ? 0.5f : (float) x / (float) (width - 1);
            const auto ux = 2.0f * (ru - 0.5f);
            // The radius is 1 at the middles of the edges and √2 at the corners. The statistics
            // use it.
            const auto radius = std::sqrt (ux * ux + vy * vy);

            float weightSum = 0.0f, tintSum = 0.0f, pulseSum = 0.0f;

            for (const auto& l : lobes)
            {
                const auto du = (ru - l.cx) / l.rx;
                const auto dv = (rv - l.cy) / l.ry;
                // du² + dv² reaches 1 on the lobe's ellipse, so bump makes each lobe exactly 0
                // outside it.
                const auto k = l.weight * bump (du * du + dv * dv);
                weightSum += k;
                tintSum += k * l.tint;
                pulseSum += k * l.pulse;
            }

            const auto qx = ux / haloWidthDivisor;
            const auto qy = vy / haloHeightDivisor;
            // This is ±1 at a distance of haloWidth from the ring radius. Squaring it before bump
            // gives a ring that is 1.15 on its centre line and 0 beyond one width.
            const auto ringOffset = (std::sqrt (qx * qx + qy * qy) - haloRadius) / haloWidth;
            const auto ring = 1.15f * bump (ringOffset * ringOffset);
            // The tint rises toward the right (+ux) and toward the top (−vy), so the ring leans to
            // the secondary colour there.
            const auto ringTint = clampUnit (0.18f + 0.13f * e + 0.1f * ux - 0.06f * vy);
            weightSum += ring;
            tintSum += ring * ringTint;
            pulseSum += ring * haloPulse;

            // Accumulated weight saturates smoothly. For example, weightSum 1 gives 0.727, and 0
            // gives 0.
            const auto depth = 1.0f - std::exp (-1.3f * weightSum);
            // These are weighted averages. The 1e-6 floor keeps an empty pixel from dividing by
            // zero; its sums are 0 anyway.
            const auto tint = clampUnit (tintSum / std::max (weightSum, 1.0e-6f));
            const auto pulseAverage = pulseSum / std::max (weightSum, 1.0e-6f);
            const auto colour = mix (primary, secondary, tint);

            // The energy and transient terms count more where depth is high, so they brighten the
            // core more than the fringe.
            auto opacity = depth
                           * (d.baseOpacity + pulseAverage * d.pulseOpacity + (0.72f + 0.28f * depth) * d.energyOpacity
                              + (0.6f + 0.4f * depth) * d.transientOpacity);

            if (opacity >= maximumOpacity)
                opacity = maximumOpacity;

            // Opacity below one byte step becomes exactly 0 and gets no dither, so empty areas
            // stay fully transparent.
            if (opacity < 1.0f / 255.0f)
            {
                opacity = 0.0f;
            }
            else
            {
                // Ordered by pixel position only, so the same state always gives the same bytes.
                auto h = ((std::uint32_t) x * 0x8DA6B343u) ^ rowSeed ^ 0xCB1AB31Fu;
                h ^= h >> 13;
                // Keeping the top 8 bits leaves h in 0..255.
                h = (h * 0x85EBCA6Bu) >> 24;
                // This adds at most ±0.5 / 255, about half a byte step, to break up banding.
                opacity += ((float) h / 255.0f - 0.5f) / 255.0f;
            }

            // toByte clamps again, because dither can push the opacity slightly out of range.
            const auto alphaByte = toByte (opacity);
            auto* pixel = row + (size_t) x * (size_t) pixels.pixelStride;
            // Bytes are written blue, green, red, alpha, each colour premultiplied by the alpha
            // byte.
            pixel[0] = premultiplied (toByte (colour.b), alphaByte);
            pixel[1] = premultiplied (toByte (colour.g), alphaByte);
            pixel[2] = premultiplied (toByte (colour.r), alphaByte);
            pixel[3] = alphaByte;

            const auto alpha = (double) alphaByte / 255.0;
            const auto luminance = (double) (0.2126f * colour.r + 0.7152f * colour.g + 0.0722f * colour.b);
            // Fully transparent or non-finite pixels add no luminance.
            const auto litLuminance = alphaByte > 0 && std::isfinite (luminance) ? luminance * alpha : 0.0;

            alphaSum += alpha;
            luminanceSum += litLuminance;
            radiusSum += (double) radius * alpha;
            // Only pixels at radius 0.9 or more, near the edges and corners, count toward the edge
            // share.
            if (radius >= 0.9f)
                edgeSum += alpha;
            peakAlpha = std::max (peakAlpha, alpha);
            peakLuminance = std::max (peakLuminance, litLuminance);
        }
    }

    stats.width = width;
    stats.height = height;
    stats.pixelCount = (std::int64_t) width * height;
    // pixelCount is at least 1 here, because of the early return for empty sizes.
    stats.coverage = (float) (alphaSum / (double) stats.pixelCount);
    stats.meanLuminance = (float) (luminanceSum / (double) stats.pixelCount);
    stats.peakAlpha = (float) peakAlpha;
    stats.peakLuminance = (float) peakLuminance;

    // When every pixel is transparent, the radius and edge share stay 0 rather than dividing by
    // zero.
    if (alphaSum > 0.0)
    {
        stats.alphaWeightedRadius = (float) (radiusSum / alphaSum);
        stats.edgeAlphaFraction = (float) (edgeSum / alphaSum);
    }

    return stats;
}
} // namespace corvane::ui
