#pragma once

namespace corvane::ui
{
// The glow's fragment program, written in GLSL 1.x words without a #version line: the framework's
// custom-shader support prepends its declarations of pixelPos and pixelAlpha and rewrites the
// words for a 3.2 context. Premultiplied output; reads the uniforms that PulseFieldComponent sets.
[[nodiscard]] const char* pulseFieldFragmentShaderSource() noexcept;
} // namespace corvane::ui
