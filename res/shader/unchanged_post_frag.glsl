#version 410 core

// The post pass of a project that names none: the scene's picture as it is,
// values above white clipped by the output.

uniform sampler2D uHdrSampler;

in vec2 vUv;
out vec4 fragColor;

void main()
{
    fragColor = vec4(texture(uHdrSampler, vUv).rgb, 1.0);
}
