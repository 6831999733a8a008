#pragma once
// Shared-memory buffers that cairo keeps for drawing windows on an X server.

namespace chimewell::gtk {

// Hands back to the system the shared-memory pools that cairo keeps for drawing on the X server
// once nothing is drawn from them any more: called after a window has gone. Main thread only; does
// nothing where windows are not drawn through X.
void release_idle_paint_buffers();

}
