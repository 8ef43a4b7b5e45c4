#version 410 core

// As little as a fragment shader can be while still drawing: the floor's
// program, so its cost is the driver's alone.
in vec2 vUv;
out vec4 fragColor;

void main()
{
    fragColor = vec4(vUv, 0.5, 1.0);
}
