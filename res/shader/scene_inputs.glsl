// What the runner hands every scene each frame; a scene uses what it needs.
uniform float uTime;
uniform float uPlasma;
uniform float uVertical;
uniform float uDistance;
uniform float uZoom;
uniform vec2 uRes;
uniform float uFFT[8];

in vec2 vUv;
out vec4 fragColor;
