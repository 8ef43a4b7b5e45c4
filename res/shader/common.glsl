// Shared by the three scenes and the post pass: hashing, palettes,
// screen coordinates and the reading of spectrum bands. No uniforms live
// here: every program declares only what it reads.

const float PI = 3.14159265;

// Screen position with the origin in the middle, y from -1 to 1 and x
// stretched by the aspect ratio, so circles stay round at any window size.
vec2 centred(vec2 fragCoord, vec2 res)
{
    vec2 size = max(res, vec2(1.0));
    return (2.0 * fragCoord - size) / size.y;
}

mat2 rotate2(float angle)
{
    float c = cos(angle), s = sin(angle);
    return mat2(c, s, -s, c);
}

float hash12(vec2 p)
{
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

// Cosine palette: a smooth colour ramp from four vectors.
vec3 palette(float t, vec3 offset, vec3 amplitude, vec3 frequency, vec3 phase)
{
    return offset + amplitude * cos(2.0 * PI * (frequency * t + phase));
}

// Bands arrive as plain sums of spectrum magnitudes: the treble bands are
// often ten times quieter than the bass band, so a square root brings them
// all into one usable range, and the cap keeps a loud hit from blowing out.
float bandLevel(float band)
{
    return min(sqrt(max(band, 0.0)) * 2.0, 1.5);
}
