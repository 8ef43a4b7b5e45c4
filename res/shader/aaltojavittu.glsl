#version 410 core

// Scene 1: a wave field at dusk. Eight wave trains cross the water, one per
// spectrum band: the bass rolls the long swell, the treble ripples the short
// waves. uDistance carries the camera over the water, uVertical raises it,
// uZoom narrows the view, uPlasma makes the sea choppier and hotter.

#include "common.glsl"
#include "scene_inputs.glsl"

const int WAVES = 8;
const vec3 SUN_DIRECTION = vec3(0.0, 0.16, 0.987);

float waveAmplitude(int i)
{
    float wavelengthShare = 0.55 / float(i + 1);
    return wavelengthShare * (0.35 + 0.5 * uPlasma + 0.9 * bandLevel(uFFT[i]));
}

// Height of the sea and its slope (d/dx, d/dz) at a point of the plane, seen
// from `viewDistance` away: far off, the short waves fade out before they would
// shimmer as noise between pixels.
vec3 sea(vec2 p, float viewDistance)
{
    vec3 result = vec3(0.0);
    for (int i = 0; i < WAVES; ++i) {
        // All trains roll roughly the same way, so the sea reads as a swell.
        float angle = 1.2 * sin(float(i) * 2.4) + 1.2;
        vec2 heading = vec2(cos(angle), sin(angle));
        float frequency = 0.35 * pow(1.55, float(i));
        float speed = sqrt(9.8 / frequency) * 0.35;
        float phase = dot(heading, p) * frequency + uTime * speed * frequency;
        float amplitude = waveAmplitude(i) * exp(-viewDistance * frequency * 0.015);
        result.x += amplitude * sin(phase);
        result.yz += amplitude * frequency * cos(phase) * heading;
    }
    return result;
}

vec3 sky(vec3 direction)
{
    float height = max(direction.y, 0.0);
    vec3 colour = mix(vec3(1.1, 0.45, 0.25), vec3(0.03, 0.04, 0.16), pow(height, 0.35));
    float sun = max(dot(direction, SUN_DIRECTION), 0.0);
    colour += vec3(1.0, 0.6, 0.3) * pow(sun, 12.0) * 0.8;
    colour += vec3(8.0, 5.5, 3.0) * smoothstep(0.9993, 0.9997, sun);  // the disc, far above white
    return colour;
}

void main()
{
    vec2 uv = centred(vUv * uRes, uRes);
    vec3 origin = vec3(sin(uTime * 0.05) * 2.0, 2.2 + uVertical * 1.5, uDistance * 2.0 + uTime * 0.6);
    vec3 forward = normalize(vec3(0.0, -0.12 - uVertical * 0.05, 1.0));
    vec3 right = normalize(cross(vec3(0.0, 1.0, 0.0), forward));
    vec3 up = cross(forward, right);
    vec3 direction = normalize(uv.x * right + uv.y * up + (1.6 + uZoom) * forward);

    if (direction.y >= -0.002) {
        fragColor = vec4(sky(direction), 1.0);
        return;
    }

    // Meet the plane, then step the hit point onto the waves a few times:
    // enough parallax for crests to hide the troughs behind them.
    float t = origin.y / -direction.y;
    vec3 surface = vec3(0.0);
    for (int i = 0; i < 3; ++i) {
        surface = sea(origin.xz + direction.xz * t, t);
        t = (origin.y - surface.x) / -direction.y;
    }
    vec3 hit = origin + direction * t;
    vec3 normal = normalize(vec3(-surface.y, 1.0, -surface.z));

    float fresnel = 0.04 + 0.96 * pow(1.0 - max(dot(normal, -direction), 0.0), 5.0);
    vec3 reflected = sky(reflect(direction, normal));
    vec3 deep = vec3(0.02, 0.06, 0.1) + vec3(0.05, 0.12, 0.12) * max(surface.x, 0.0);
    vec3 colour = mix(deep, reflected, fresnel);

    // Contour lines of light follow the height, brighter with the hats.
    float treble = 0.33 * (bandLevel(uFFT[5]) + bandLevel(uFFT[6]) + bandLevel(uFFT[7]));
    float contour = 1.0 - smoothstep(0.0, 0.06, abs(fract(surface.x * 3.0) - 0.5));
    colour += vec3(0.2, 0.7, 1.0) * contour * (0.25 + 2.5 * treble) * exp(-t * 0.05);
    float crest = smoothstep(0.6, 1.2, surface.x);
    colour += vec3(0.9, 0.95, 1.0) * crest * 0.4;

    float haze = 1.0 - exp(-t * 0.012);
    colour = mix(colour, sky(normalize(vec3(direction.x, 0.02, direction.z))), haze);
    fragColor = vec4(colour, 1.0);
}
