#version 410 core

// Scene 0: a flight down a tunnel carved through a gyroid lattice whose walls
// carry a flowing plasma. uDistance moves the camera along the tunnel,
// uVertical lifts and tilts it, uZoom narrows the view, uPlasma stirs the
// plasma's colours; the bass band swells the walls, the treble bands light
// the rings that run round them.

#include "common.glsl"
#include "scene_inputs.glsl"

// Bounded so that a 1920x1080 frame stays affordable on a software renderer.
const int MAX_STEPS = 48;
const float FAR = 24.0;
const float TUNNEL_RADIUS = 1.5;

// The tunnel winds, so the walls ahead keep coming into view.
vec2 tunnelCentre(float z)
{
    return vec2(sin(z * 0.15) * 1.2, cos(z * 0.11) * 0.8);
}

float plasma(vec3 p, float time)
{
    float flow = uPlasma * 2.0;
    return sin(p.x * 1.7 + time) + sin(p.y * 2.3 - time * 0.7 + flow)
        + sin(p.z * 0.9 + time * 1.3) + sin(length(p.xy) * 3.0 - time * 1.6 - flow);
}

// Distance to the lattice walls outside the tunnel.
float walls(vec3 p, float thickness)
{
    vec3 q = p * 1.4;
    float gyroid = abs(dot(sin(q), cos(q.zxy))) / 1.4 - thickness;
    float tunnel = TUNNEL_RADIUS - length(p.xy - tunnelCentre(p.z));
    return max(gyroid, tunnel) * 0.7;  // the gyroid is no exact distance: step carefully
}

vec3 wallNormal(vec3 p, float thickness)
{
    const vec2 e = vec2(0.01, -0.01);
    return normalize(e.xyy * walls(p + e.xyy, thickness) + e.yyx * walls(p + e.yyx, thickness)
                   + e.yxy * walls(p + e.yxy, thickness) + e.xxx * walls(p + e.xxx, thickness));
}

vec3 plasmaColour(float value)
{
    return palette(value * 0.18 + uPlasma * 0.35 + uTime * 0.03,
                   vec3(0.5), vec3(0.5), vec3(1.0, 1.0, 1.0), vec3(0.0, 0.33, 0.67));
}

void main()
{
    vec2 uv = centred(vUv * uRes, uRes);
    float bass = bandLevel(uFFT[0]);
    float treble = 0.25 * (bandLevel(uFFT[4]) + bandLevel(uFFT[5]) + bandLevel(uFFT[6]) + bandLevel(uFFT[7]));
    float thickness = 0.05 + 0.08 * bass;

    float z = uDistance + uTime * 0.2;
    vec3 origin = vec3(tunnelCentre(z) + vec2(0.0, uVertical * 0.8), z);
    vec3 target = vec3(tunnelCentre(z + 3.0), z + 3.0);
    vec3 forward = normalize(target - origin);
    vec3 right = normalize(cross(vec3(0.0, 1.0, 0.0), forward));
    vec3 up = cross(forward, right);
    uv = rotate2(uVertical * 0.3 + sin(uTime * 0.1) * 0.15) * uv;
    vec3 direction = normalize(uv.x * right + uv.y * up + (1.3 + uZoom) * forward);

    // Near misses leave light behind: the haze between the walls. Its colour
    // is taken once, where along the ray most of it gathered, as the plasma
    // costs more than the walls.
    float glow = 0.0;
    float glowDepth = 0.0;
    float travelled = 0.0;
    bool hit = false;
    for (int i = 0; i < MAX_STEPS; ++i) {
        vec3 p = origin + direction * travelled;
        float d = walls(p, thickness);
        float haze = exp(-abs(d) * 8.0) * 0.005;
        glow += haze;
        glowDepth += haze * travelled;
        if (d < 0.002 * travelled) {
            hit = true;
            break;
        }
        travelled += d;
        if (travelled > FAR)
            break;
    }

    vec3 colour = vec3(0.0);
    if (hit) {
        vec3 p = origin + direction * travelled;
        vec3 normal = wallNormal(p, thickness);
        float value = plasma(p, uTime);
        vec3 base = plasmaColour(value);
        float facing = max(dot(normal, -direction), 0.0);
        float rim = pow(1.0 - facing, 3.0);
        // The plasma runs over dark walls in thin glowing veins.
        float veins = pow(0.5 + 0.5 * sin(value * 6.0 + uTime), 24.0);
        // Rings round the tunnel flash with the hats and snares.
        float ring = smoothstep(0.97, 1.0, sin(p.z * 4.0 - uTime * 2.0) * 0.5 + 0.5) * treble * 2.0;
        colour = base * (0.01 + 0.08 * facing) + base * veins * (3.0 + 2.0 * uPlasma)
               + base * rim * (0.2 + 0.4 * bass) + vec3(1.0, 0.8, 0.6) * ring;
    }
    float fog = exp(-travelled * 0.09);
    vec3 glowColour = plasmaColour(plasma(origin + direction * glowDepth / max(glow, 1e-4), uTime));
    colour = colour * fog + glowColour * glow * (0.3 + 0.7 * bass);
    fragColor = vec4(colour, 1.0);
}
