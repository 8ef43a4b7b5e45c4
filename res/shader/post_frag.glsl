#version 410 core

// The post pass: reads the scene's HDR picture, lets its highlights bleed,
// grades it in the scene's own look, tone-maps it into the displayable range
// and applies the display gamma.

#include "common.glsl"

uniform sampler2D uHdrSampler;
uniform vec2 uRes;
uniform float uScene;

in vec2 vUv;
out vec4 fragColor;

const float GAMMA = 2.2;
// Few taps: every texture read costs dearly at 1920x1080 on a software renderer.
const int BLOOM_TAPS = 4;

// Only light above white bleeds, so the glow follows the HDR highlights.
vec3 bloom(vec2 uv, vec2 texel)
{
    vec3 sum = vec3(0.0);
    for (int i = 0; i < BLOOM_TAPS; ++i) {
        float angle = (float(i) + 0.5) * (2.0 * PI / float(BLOOM_TAPS));
        float radius = i % 2 == 0 ? 7.0 : 15.0;
        sum += max(texture(uHdrSampler, uv + vec2(cos(angle), sin(angle)) * texel * radius).rgb - 1.0, 0.0);
    }
    return sum / float(BLOOM_TAPS);
}

// A fitted ACES curve: soft shoulder, so highlights roll off instead of clipping.
vec3 toneMap(vec3 x)
{
    return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}

// How much of each scene's look applies: 1 for its own index, fading to 0 one step away.
float lookWeight(float scene)
{
    return clamp(1.0 - abs(uScene - scene), 0.0, 1.0);
}

void main()
{
    vec2 size = max(uRes, vec2(1.0));
    vec2 texel = 1.0 / size;
    vec2 uv = vUv;
    vec2 fromCentre = uv - 0.5;

    float plasmaLook = lookWeight(0.0);
    float waveLook = lookWeight(1.0);
    float barsLook = lookWeight(2.0);

    vec3 hdr = texture(uHdrSampler, uv).rgb;
    if (plasmaLook > 0.0) {
        // The plasma flight gets a lens that splits colours towards the edges.
        vec2 split = fromCentre * texel * 14.0 * plasmaLook * size.y / 1080.0;
        hdr.r = texture(uHdrSampler, uv + split).r;
        hdr.b = texture(uHdrSampler, uv - split).b;
    }
    // A scene may overshoot below zero; the grading's powers would turn that into NaN.
    hdr = max(hdr, 0.0);
    hdr += bloom(uv, texel * size.y / 1080.0) * (0.6 + 0.6 * barsLook);

    vec3 warm = hdr * vec3(1.08, 0.98, 0.9);
    vec3 dusk = mix(vec3(dot(hdr, vec3(0.2126, 0.7152, 0.0722))), hdr, 1.2) * vec3(0.95, 1.0, 1.08);
    vec3 neon = pow(hdr, vec3(1.15)) * 1.2;
    vec3 graded = plasmaLook * warm + waveLook * dusk + barsLook * neon;
    graded += (1.0 - plasmaLook - waveLook - barsLook) * hdr;

    vec3 colour = toneMap(graded);
    colour *= 1.0 - dot(fromCentre, fromCentre) * (0.6 + 0.5 * waveLook);
    // Faint scan lines for the bars, as on an old monitor.
    colour *= 1.0 - 0.12 * barsLook * step(0.5, fract(gl_FragCoord.y * 0.5));
    colour = pow(colour, vec3(1.0 / GAMMA));
    // A dither hides the banding of dark gradients once quantised to 8 bits.
    colour += (hash12(gl_FragCoord.xy) - 0.5) / 255.0;
    fragColor = vec4(colour, 1.0);
}
