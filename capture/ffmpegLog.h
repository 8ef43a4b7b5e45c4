#pragma once

// FFmpeg's own log, which the libraries print to standard error from any
// thread that calls them. Every failure the encoder and the join meet comes
// back from the call that met it and is reported once, in our words; FFmpeg's
// lines would print beside ours, and x264 adds its statistics at every
// file's end. The level is the whole process's, so the programs that encode
// or join quiet it once at the top of main; a test or a benchmark that
// drives the encoder in its own process does so too, where it wants the same
// output. Call before the encoder or the join first runs.
void quietFfmpegLog();
