#pragma once
// Owned GStreamer handles that are not GObjects (elements, buses and the like are: GObjectPtr holds
// them). As in glib_ptr.h, each kind has one owning type and its release is written only here.

#include "platform/linux/glib_ptr.h"

#include <gst/gst.h>

namespace chimewell {

namespace gst_release {

inline void message(GstMessage* handle) { gst_message_unref(handle); }

}

using GstMessagePtr = GHandle<GstMessage, gst_release::message>;

}
