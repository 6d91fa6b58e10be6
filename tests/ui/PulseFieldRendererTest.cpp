/*
 * Tests PulseFieldRenderer's two static entry points: rasterSizeFor, which turns a component size
 * and scale into a bounded raster size, and render, which fills a juce::Image from a
 * PulseFieldVisualState and returns statistics about the result. The helpers bytesOf and
 * maximumAlphaByte read the raster back as raw bytes, so the tests compare pictures byte for byte
 * and check alpha against fixed byte ceilings. The states cover rest, loud and quiet drive, each
 * model weight, several clocks and non-finite or huge inputs. Each test builds its own images, so
 * no state carries over between tests.
 */
#include "ui/PulseFieldRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

using namespace corvane::ui;

namespace
{
// Non-finite inputs that the size and render tests expect to fall back to ordinary results.
constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();

// The raster's bytes, row by row, in memory order (blue, green, red, alpha).
std::vector<juce::uint8> bytesOf (const juce::Image& image)
{
    std::vector<juce::uint8> bytes;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    // Only width × pixelStride bytes are copied from each line, so row padding in the bitmap's
    // line stride is left out and two rasters of the same size can be compared with ==.
    for (int y = 0; y < image.getHeight(); ++y)
        bytes.insert (bytes.end(), data.getLinePointer (y), data.getLinePointer (y) + image.getWidth() * data.pixelStride);
    return bytes;
}

int maximumAlphaByte (const juce::Image& image)
{
    int maximum = 0;
    const auto bytes = bytesOf (image);
    // Starts at index 3 and steps by 4 because bytesOf lays each pixel out as blue, green, red,
    // alpha; this relies on a 4-byte pixel stride.
    for (size_t i = 3; i < bytes.size(); i += 4)
        maximum = std::max (maximum, (int) bytes[i]);
    return maximum;
}

// A loud, saturated, moving state per model, and corners of the input space.
std::vector<PulseFieldVisualState> variedStates()
{
    std::vector<PulseFieldVisualState> states;
    // Four clocks, including a large one, times six states gives 24 states. The second field is
    // ember and the last two are flux and velvet, as the model test's initialisers show.
    for (const auto time : { 0.0, 2.3, 7.9, 400.0 })
    {
        states.push_back ({ 1.0f, 0.0f, 1.0f, 1.0f, time, true, 0.0f, 0.0f });
        states.push_back ({ 1.0f, 1.0f, 1.0f, 1.0f, time, true, 0.0f, 0.0f });
        states.push_back ({ 1.0f, 0.0f, 1.0f, 1.0f, time, true, 1.0f, 0.0f });
        states.push_back ({ 1.0f, 0.0f, 1.0f, 1.0f, time, true, 0.0f, 1.0f });
        states.push_back ({ 0.6f, 0.3f, 0.5f, 0.3f, time, true, 0.4f, 0.2f });
        states.push_back ({ 0.0f, 0.0f, 0.0f, 1.0f, time, true, 0.0f, 0.0f });
    }
    return states;
}
} // namespace

TEST (PulseFieldRendererTest, RasterSizeForAComponentSize)
{
    struct Case
    {
        int width, height;
        float scale;
        juce::Point<int> expected;
    };

    // The expectations imply that the scale is held to [0.125, 0.5] and the width to at most 512.
    // For example, 896 × 0.05 uses 0.125 and gives 112, and 4000 × 100 at 1.0 uses 0.5, giving
    // 2000 capped to 512 and 50. A NaN or infinite scale gives the same result as 0.25, and a zero
    // or negative side gives 0 × 0.
    const Case cases[] {
        { 896, 352, 0.25f, { 224, 88 } },
        { 896, 352, notANumber, { 224, 88 } },
        { 896, 352, infinity, { 224, 88 } },
        { 4000, 100, 1.0f, { 512, 50 } },
        { 0, 100, 0.25f, { 0, 0 } },
        { 100, -3, 0.25f, { 0, 0 } },
        { 2, 2, 0.125f, { 1, 1 } },
        { 2, 2, 0.01f, { 1, 1 } }, // scale clamped up to 0.125, each side at least 1
        { 896, 352, 0.05f, { 112, 44 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height) + " at " + juce::String (c.scale));
        EXPECT_EQ (PulseFieldRenderer::rasterSizeFor (c.width, c.height, c.scale), c.expected);
    }
}

TEST (PulseFieldRendererTest, EmptyAndOversizedRasters)
{
    juce::Image image (juce::Image::ARGB, 8, 8, true);
    // A zero-width request must leave the image invalid and report zero pixels and zero coverage,
    // with every statistic still finite.
    const auto empty = PulseFieldRenderer::render (image, { 0, 10 }, { 0.5f, 0.0f, 0.5f, 0.5f, 1.0, true, 0.0f, 0.0f });
    EXPECT_FALSE (image.isValid());
    EXPECT_EQ (empty.pixelCount, 0);
    EXPECT_EQ (empty.coverage, 0.0f);
    EXPECT_TRUE (empty.isFinite());

    // render caps an oversized request by itself, without going through rasterSizeFor: 2000 wide
    // becomes 512, and the height of 3 is kept.
    const auto clamped = PulseFieldRenderer::render (image, { 2000, 3 }, {});
    EXPECT_EQ (image.getWidth(), 512);
    EXPECT_EQ (image.getHeight(), 3);
    EXPECT_EQ (clamped.width, 512);
    EXPECT_EQ (clamped.pixelCount, 512 * 3);
}

TEST (PulseFieldRendererTest, AOnePixelRasterSamplesTheCentre)
{
    const PulseFieldVisualState state { 0.7f, 0.0f, 0.4f, 0.2f, 3.0, true, 0.0f, 0.0f };

    juce::Image single, three;
    // On a one-pixel raster the only pixel is the centre, so its radius and edge statistics are
    // exactly zero.
    const auto singleStats = PulseFieldRenderer::render (single, { 1, 1 }, state);
    PulseFieldRenderer::render (three, { 3, 3 }, state);

    ASSERT_GT (singleStats.coverage, 0.0f);
    EXPECT_EQ (singleStats.alphaWeightedRadius, 0.0f); // radius 0
    EXPECT_EQ (singleStats.edgeAlphaFraction, 0.0f);

    // The middle pixel of a 3 x 3 raster sits at the same point; only the dither may differ.
    const auto centre = three.getPixelAt (1, 1);
    const auto pixel = single.getPixelAt (0, 0);
    // A tolerance of 1 per channel allows for the per-pixel dither, which differs between pixel
    // (0, 0) and pixel (1, 1).
    EXPECT_NEAR (pixel.getAlpha(), centre.getAlpha(), 1);
    EXPECT_NEAR (pixel.getRed(), centre.getRed(), 1);
    EXPECT_NEAR (pixel.getBlue(), centre.getBlue(), 1);
}

TEST (PulseFieldRendererTest, AtRestTheFieldIsFaintAndStatic)
{
    juce::Image image;
    // All drive is zero and animating is false, so the picture should depend on nothing but the
    // raster size.
    const PulseFieldVisualState rest { 0.0f, 0.0f, 0.0f, 0.0f, 0.0, false, 0.0f, 0.0f };
    const auto stats = PulseFieldRenderer::render (image, { 224, 88 }, rest);

    EXPECT_GT (maximumAlphaByte (image), 0);
    EXPECT_LE (maximumAlphaByte (image), 4);
    // The faint floor must be visible but stay at or below 4 of 255 in both the bytes and the
    // statistics.
    EXPECT_LE (stats.peakAlpha, 4.0f / 255.0f);

    // Not animating: the clock does not move the picture.
    juce::Image later;
    // Only the time differs from rest; with animating false the bytes must match exactly.
    PulseFieldRenderer::render (later, { 224, 88 }, { 0.0f, 0.0f, 0.0f, 0.0f, 5.0, false, 0.0f, 0.0f });
    EXPECT_EQ (bytesOf (image), bytesOf (later));
}

TEST (PulseFieldRendererTest, OpacityNeverExceedsItsLimit)
{
    for (const auto& state : variedStates())
    {
        juce::Image image;
        const auto stats = PulseFieldRenderer::render (image, { 224, 88 }, state);
        SCOPED_TRACE (juce::String (state.time) + " ember " + juce::String (state.ember));
        // 39 of 255 is the opacity ceiling that every state in variedStates must respect, in the
        // raster and in peakAlpha alike.
        EXPECT_LE (maximumAlphaByte (image), 39);
        EXPECT_LE (stats.peakAlpha, 39.0f / 255.0f);
        EXPECT_GT (stats.coverage, 0.0f);
        EXPECT_TRUE (stats.isFinite());
    }

    // A loud, saturated state is near the limit.
    juce::Image loud;
    PulseFieldRenderer::render (loud, { 224, 88 }, { 1.0f, 0.0f, 1.0f, 1.0f, 0.0, false, 0.0f, 0.0f });
    // Checks that the ceiling is actually approached: at least 33 of 255 for a saturated, fully
    // driven state.
    EXPECT_GE (maximumAlphaByte (loud), 33);
}

TEST (PulseFieldRendererTest, TheSameStateGivesTheSameBytes)
{
    const PulseFieldVisualState state { 0.6f, 0.2f, 0.5f, 0.3f, 12.25, true, 0.1f, 0.0f };

    juce::Image image;
    const auto first = PulseFieldRenderer::render (image, { 224, 88 }, state);
    const auto firstBytes = bytesOf (image);
    // The pixel pointer is kept so that the second render can be shown to reuse the same
    // allocation rather than create a new image.
    const auto* firstPixels = juce::Image::BitmapData (image, juce::Image::BitmapData::readOnly).data;

    const auto second = PulseFieldRenderer::render (image, { 224, 88 }, state);
    EXPECT_EQ (bytesOf (image), firstBytes);
    // The statistics must be bitwise identical, not merely equal within a tolerance.
    EXPECT_EQ (std::memcmp (&first, &second, sizeof (first)), 0);
    // The image of the same size is reused.
    EXPECT_EQ (juce::Image::BitmapData (image, juce::Image::BitmapData::readOnly).data, firstPixels);
}

TEST (PulseFieldRendererTest, TheRasterMeasuresWhereTheLightSits)
{
    juce::Image image;
    const auto stats = PulseFieldRenderer::render (image, { 224, 88 }, { 0.6f, 0.0f, 0.5f, 0.3f, 4.0, true, 0.0f, 0.0f });

    // Lobes in the middle, the halo ring at about two thirds of the radius; little near the edges
    // and exactly nothing in the corners.
    EXPECT_GT (stats.alphaWeightedRadius, 0.3f);
    EXPECT_LT (stats.alphaWeightedRadius, 0.8f);
    EXPECT_LT (stats.edgeAlphaFraction, 0.05f);
    // Opposite corners lie outside the fade envelope, so their alpha must be exactly zero.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (223, 87).getAlpha(), 0);
    EXPECT_GT (stats.meanLuminance, 0.0f);
    EXPECT_GE (stats.peakLuminance, stats.meanLuminance);
    EXPECT_EQ (stats.pixelCount, 224 * 88);

    // More drive, more light.
    juce::Image quiet;
    // Same clock and raster with far less drive; coverage and mean luminance must both drop.
    const auto quietStats = PulseFieldRenderer::render (quiet, { 224, 88 }, { 0.1f, 0.0f, 0.0f, 0.0f, 4.0, true, 0.0f, 0.0f });
    EXPECT_LT (quietStats.coverage, stats.coverage);
    EXPECT_LT (quietStats.meanLuminance, stats.meanLuminance);

    // Transients swell the halo outwards, but it stays clear of the edges.
    juce::Image loud;
    const auto loudStats = PulseFieldRenderer::render (loud, { 224, 88 }, { 1.0f, 0.0f, 1.0f, 1.0f, 4.0, true, 0.0f, 0.0f });
    EXPECT_GT (loudStats.alphaWeightedRadius, stats.alphaWeightedRadius);
    EXPECT_LT (loudStats.edgeAlphaFraction, 0.05f);
}

TEST (PulseFieldRendererTest, ModelWeightsChangeColoursNotSize)
{
    struct Model
    {
        const char* name;
        float ember, flux, velvet;
    };

    // Lustre is the case with all three model weights at zero; each other model sets exactly one
    // weight to 1.
    const Model models[] { { "Lustre", 0, 0, 0 }, { "Ember", 1, 0, 0 }, { "Flux", 0, 1, 0 }, { "Velvet", 0, 0, 1 } };
    std::vector<std::vector<juce::uint8>> pictures;

    for (const auto& model : models)
    {
        SCOPED_TRACE (model.name);
        juce::Image image;
        const auto stats = PulseFieldRenderer::render (image, { 224, 88 }, { 0.8f, model.ember, 0.5f, 0.3f, 6.0, true, model.flux, model.velvet });
        EXPECT_EQ (image.getWidth(), 224);
        EXPECT_EQ (image.getHeight(), 88);
        EXPECT_EQ (stats.width, 224);
        EXPECT_EQ (stats.height, 88);
        pictures.push_back (bytesOf (image));

        // The brightest part of the field takes the model's primary hue.
        const auto centre = image.getPixelAt (112, 44);
        // Ember and Velvet must lean red over blue at the centre pixel; Lustre and Flux must lean
        // blue over green.
        if (model.ember > 0 || model.velvet > 0)
            EXPECT_GT (centre.getRed(), centre.getBlue());
        else
            EXPECT_GT (centre.getBlue(), centre.getGreen());
    }

    // Every pair of the four pictures must differ, which gives six comparisons.
    for (size_t i = 0; i < pictures.size(); ++i)
        for (size_t j = i + 1; j < pictures.size(); ++j)
            EXPECT_NE (pictures[i], pictures[j]) << models[i].name << " and " << models[j].name;
}

TEST (PulseFieldRendererTest, HostileStatesGiveFiniteStatistics)
{
    constexpr auto dinf = std::numeric_limits<double>::infinity();
    // NaN, both infinities, huge magnitudes and far-off clocks, each with animating set.
    const PulseFieldVisualState hostile[] {
        { notANumber, notANumber, notANumber, notANumber, std::numeric_limits<double>::quiet_NaN(), true, notANumber, notANumber },
        { infinity, infinity, infinity, infinity, dinf, true, infinity, infinity },
        { -infinity, -infinity, -infinity, -infinity, -dinf, true, -infinity, -infinity },
        { 1.0e30f, -1.0e30f, 1.0e30f, 1.0e30f, -1.0e300, true, 1.0e30f, 1.0e30f },
        { 0.5f, 0.5f, 0.5f, 0.5f, 1.0e300, true, 0.5f, 0.5f },
        { 0.5f, 0.5f, 0.5f, 0.5f, -123456.75, true, 0.5f, 0.5f },
    };

    for (const auto& state : hostile)
    {
        juce::Image image;
        const auto stats = PulseFieldRenderer::render (image, { 64, 32 }, state);
        SCOPED_TRACE (juce::String (state.time));
        EXPECT_TRUE (stats.isFinite());
        EXPECT_LE (stats.peakAlpha, 39.0f / 255.0f);
        // The test expects coverage never to exceed peakAlpha, even for these inputs.
        EXPECT_LE (stats.coverage, stats.peakAlpha);
    }
}
