// Sounds from memory through GStreamer: giostreamsrc ! wavparse ! audioconvert ! audioresample !
// autoaudiosink. One pipeline at a time for the whole process; a new sound tears the old one down.
// Without an audio device autoaudiosink falls back to a fake sink, so a sound then plays silently.
#include "platform/sound_player.h"

#include "platform/linux/glib_ptr.h"

#include <gio/gio.h>
#include <gst/gst.h>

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
        GstElement* pipeline = gst_parse_launch(
            "giostreamsrc name=source ! wavparse ! audioconvert ! audioresample ! autoaudiosink", error.out());
        if (!pipeline || error) {
            std::string text = error_text(error, "gst_parse_launch failed");
            if (pipeline)
                gst_object_unref(pipeline);
            return make_error(text);
        }
        // The built-in sounds live as long as the process, so the stream need not copy them.
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(wav.data(), gssize(wav.size()), nullptr));
        GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
        g_object_set(source, "stream", stream.get(), nullptr);
        gst_object_unref(source);
        stream.reset();

        // A finished sound is torn down on the main loop, unless a newer one replaced it first.
        uint64_t const generation = ++m_generation;
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, &GstSoundPlayer::on_bus_message, new Finished { this, generation },
            [](gpointer data) { delete static_cast<Finished*>(data); });
        gst_object_unref(bus);

        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
            return make_error("gst_element_set_state failed");
        }
        m_pipeline = pipeline;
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

    void stop_locked()
    {
        if (!m_pipeline)
            return;
        ++m_generation;
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }

    void finish(uint64_t generation)
    {
        std::lock_guard lock(m_mutex);
        if (generation == m_generation)
            stop_locked();
    }

    // Runs on a streaming thread, where the pipeline must not be stopped; the teardown goes to the
    // main loop.
    static GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data)
    {
        auto type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
            auto* finished = static_cast<Finished*>(data);
            // Always through an idle source: an immediate call here would stop the pipeline from
            // its own streaming thread.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer job) -> gboolean {
                    auto* f = static_cast<Finished*>(job);
                    f->player->finish(f->generation);
                    return G_SOURCE_REMOVE;
                },
                new Finished(*finished), [](gpointer job) { delete static_cast<Finished*>(job); });
        }
        return GST_BUS_DROP;
    }

    std::mutex m_mutex;
    GstElement* m_pipeline { nullptr };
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
