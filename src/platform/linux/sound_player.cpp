// Sounds from memory through GStreamer: giostreamsrc ! wavparse ! audioconvert ! audioresample !
// autoaudiosink. One pipeline at a time for the whole process: a new sound tears the old one down, a
// finished one is torn down on the main loop, and each is let go whole. A fresh pipeline for each
// sound: a reused one, given a new stream after a failed sound, read the failed sound's bytes again.
// Without an audio device autoaudiosink falls back to a fake sink, so a sound then plays silently.
#include "platform/sound_player.h"

#include "lib/log.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/gst_ptr.h"

#include <gio/gio.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace chimewell {
namespace {

class GstSoundPlayer final : public SoundPlayer {
public:
    ~GstSoundPlayer() override { stop(); }

    Result<void> play(std::span<uint8_t const> wav) override
    {
        static std::once_flag once;
        static bool initialised = false;
        std::call_once(once, [] { initialised = gst_init_check(nullptr, nullptr, nullptr); });
        if (!initialised)
            return make_error("gst_init_check failed");

        std::lock_guard lock(m_mutex);
        stop_locked();

        GErrorPtr error;
        GstElement* parsed = gst_parse_launch(
            "giostreamsrc name=source ! wavparse ! audioconvert ! audioresample ! autoaudiosink", error.out());
        if (!parsed)
            return make_error(error_text(error, "gst_parse_launch failed"));
        // A new element comes with a floating reference, which its owner takes over.
        GObjectPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(parsed)));
        if (error)
            return make_error(error_text(error, "gst_parse_launch failed"));

        // The built-in sounds live as long as the process, so the stream need not copy them.
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(wav.data(), gssize(wav.size()), nullptr));
        GObjectPtr<GstElement> source(gst_bin_get_by_name(GST_BIN(pipeline.get()), "source"));
        g_object_set(source.get(), "stream", stream.get(), nullptr);

        // A bus that hands every message to on_bus_message and queues none, in place of the pipeline's
        // own: that one keeps a pair of sockets to wake a main loop that reads its queue, which nothing
        // here does and which every program started meanwhile would inherit.
        uint64_t const generation = ++m_generation;
        GObjectPtr<GstBus> bus(
            GST_BUS(gst_object_ref_sink(g_object_new(GST_TYPE_BUS, "enable-async", FALSE, nullptr))));
        gst_bus_set_sync_handler(bus.get(), &GstSoundPlayer::on_bus_message, new Watch { this, generation },
            [](gpointer data) { delete static_cast<Watch*>(data); });
        gst_element_set_bus(pipeline.get(), bus.get());

        if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
            return make_error("gst_element_set_state failed");
        }
        m_pipeline = std::move(pipeline);
        return {};
    }

    void stop() override
    {
        std::lock_guard lock(m_mutex);
        stop_locked();
    }

private:
    struct Finished {
        GstSoundPlayer* player;
        uint64_t generation;
    };

    // What a pipeline's bus handler knows: the sound, and whether it has failed already (after the
    // first error, the elements downstream report theirs).
    struct Watch {
        GstSoundPlayer* player;
        uint64_t generation;
        std::atomic<bool> failed { false };
    };

    void stop_locked()
    {
        if (!m_pipeline)
            return;
        ++m_generation;
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        m_pipeline.reset();
    }

    void finish(uint64_t generation)
    {
        std::lock_guard lock(m_mutex);
        if (generation == m_generation)
            stop_locked();
    }

    // Runs on the thread that posts, often a streaming thread, where the pipeline must not be stopped:
    // a finished or failed sound is torn down on the main loop, unless a newer one replaced it first.
    // A handler that drops a message releases it; each message holds the element that posted it, so a
    // message kept would keep the whole pipeline.
    static GstBusSyncReply on_bus_message(GstBus*, GstMessage* posted, gpointer data)
    {
        GstMessagePtr const message(posted);
        auto* watch = static_cast<Watch*>(data);
        auto type = GST_MESSAGE_TYPE(message.get());
        if (type == GST_MESSAGE_ERROR && !watch->failed.exchange(true)) {
            GErrorPtr error;
            gst_message_parse_error(message.get(), error.out(), nullptr);
            log::error_line("⚠️ Sound failed: " + error_text(error, "unknown error"));
        }
        if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
            // Always through an idle source: an immediate call here would stop the pipeline from
            // its own streaming thread.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer job) -> gboolean {
                    auto* f = static_cast<Finished*>(job);
                    f->player->finish(f->generation);
                    return G_SOURCE_REMOVE;
                },
                new Finished { watch->player, watch->generation },
                [](gpointer job) { delete static_cast<Finished*>(job); });
        }
        return GST_BUS_DROP;
    }

    std::mutex m_mutex;
    GObjectPtr<GstElement> m_pipeline;
    uint64_t m_generation { 0 };
};

}

std::shared_ptr<SoundPlayer> make_sound_player()
{
    // One player for the whole process, like the system's own sound player.
    static auto player = std::make_shared<GstSoundPlayer>();
    return player;
}

}
