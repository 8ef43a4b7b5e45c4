#version 410 core

// The full-screen quad: positions already in normalised device coordinates.
layout(location = 0) in vec3 aPos;

out vec2 vUv;

void main()
{
    vUv = aPos.xy * 0.5 + 0.5;
    gl_Position = vec4(aPos, 1.0);
}
