#pragma once
// Shared-memory buffers that cairo keeps for drawing windows on an X server.

namespace chimewell::gtk {

// Hands back to the system the shared-memory pools that cairo keeps for drawing on the X server
// once nothing is drawn from them any more: called after a window has gone. Main thread only; does
// nothing where windows are not drawn through X.
void release_idle_paint_buffers();

// The same, half a second after a window drawn without a compositor has drawn, at most twice a
// second: a full-screen page's first frames and fade leave a pool of 64 MiB with two or three whole
// pictures resident while the window stays, and later frames (the countdown) need only a small one.
void release_paint_buffers_after_drawing();

}
