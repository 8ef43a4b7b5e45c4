#version 410 core

// Scene 2: the eight spectrum bands as glowing bars standing on a mirror
// floor, bass on the left, treble on the right. uZoom brings the bars
// closer, uVertical moves the horizon, uDistance runs the floor grid
// towards the viewer, uPlasma turns the colours.

#include "common.glsl"
#include "scene_inputs.glsl"

const int BANDS = 8;
const float BAR_PITCH = 0.34;
const float BAR_HALF_WIDTH = 0.12;

float boxDistance(vec2 p, vec2 centre, vec2 halfSize)
{
    vec2 d = abs(p - centre) - halfSize;
    return length(max(d, 0.0)) + min(max(d.x, d.y), 0.0);
}

vec3 barColour(int i)
{
    return palette(float(i) / float(BANDS) * 0.8 + uPlasma * 0.5 + 0.55,
                   vec3(0.5), vec3(0.5), vec3(1.0), vec3(0.0, 0.33, 0.67));
}

// The bars and their halo, with the floor at height 0.
vec3 bars(vec2 p)
{
    vec3 colour = vec3(0.0);
    float left = -0.5 * BAR_PITCH * float(BANDS - 1);
    for (int i = 0; i < BANDS; ++i) {
        float height = 0.04 + 0.75 * bandLevel(uFFT[i]);
        vec2 centre = vec2(left + BAR_PITCH * float(i), 0.5 * height);
        float d = boxDistance(p, centre, vec2(BAR_HALF_WIDTH, 0.5 * height));
        vec3 tint = barColour(i);
        if (d < 0.0) {
            // Brighter towards the top, and a cap far above white.
            float along = p.y / height;
            colour += tint * (0.2 + 0.8 * along * along);
            colour += vec3(3.0) * smoothstep(height - 0.025, height - 0.005, p.y);
        }
        colour += tint * 0.05 / (0.02 + max(d, 0.0) * 8.0) * (0.3 + height);
    }
    return colour;
}

void main()
{
    vec2 p = centred(vUv * uRes, uRes) / (1.0 + 0.5 * uZoom);
    float horizon = -0.45 + 0.3 * uVertical;
    p.y -= horizon;

    vec3 colour;
    if (p.y >= 0.0) {
        colour = vec3(0.02, 0.02, 0.05) + vec3(0.05, 0.03, 0.1) * (1.0 - p.y);
        colour += bars(p);
    } else {
        // The floor mirrors the bars, rippled and darker the nearer it gets.
        vec2 mirrored = vec2(p.x + 0.01 * sin(p.y * 60.0 + uTime * 3.0), -p.y);
        colour = bars(mirrored) * 0.35 * exp(p.y * 3.0);
        // A perspective grid that runs towards the viewer.
        float depth = 0.3 / max(-p.y, 0.02);
        vec2 grid = vec2(p.x * depth, depth + uDistance * 0.75 + uTime * 0.5);
        vec2 lines = abs(fract(grid) - 0.5);
        float line = 1.0 - smoothstep(0.0, 0.04 * depth, min(lines.x, lines.y));
        colour += vec3(0.3, 0.15, 0.6) * line * exp(-depth * 0.25) * (0.5 + bandLevel(uFFT[0]));
    }
    fragColor = vec4(colour, 1.0);
}
