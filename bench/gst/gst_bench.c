/* The native GStreamer peer of the delivery benchmark, one JSON line per
 * measurement on stdout.
 *
 *   kv_bench_gst appsrc PIECE_BYTES PIECES RATE BLOCK_ALIGN
 *     appsrc ! fakesink, pushing PIECES time-stamped buffers of PIECE_BYTES
 *     from memory, twice: each buffer allocated and filled (a copy, as a
 *     source that owns its data does), and each wrapping the memory (no copy).
 *   kv_bench_gst wavparse FILE RATE BLOCK_ALIGN
 *     filesrc ! wavparse ! fakesink on a WAV file.
 * No clock: fakesink does not sync. */
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reset to 0 before each pipeline starts, raised by the pad probe while data flows, and read after
   the pipeline has gone back to NULL, when no streaming thread is running any more. */
static guint64 g_buffers;

static GstPadProbeReturn CountBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    (void)pad;
    (void)info;
    (void)data;
    ++g_buffers;
    /* OK lets the buffer pass and leaves the probe installed, so the next buffer is counted too. */
    return GST_PAD_PROBE_OK;
}

/* Has to run before the pipeline is set to PLAYING, or the first buffers could pass uncounted. The
   probe stays on the pad after the local pad reference is dropped. */
static void CountAtSink(GstElement* sink) {
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountBuffer, NULL, NULL);
    gst_object_unref(pad);
}

/* Waits for the end of stream (or an error); FALSE on error. */
static gboolean WaitForEos(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    /* Blocks without a time limit. Messages of other types are discarded while waiting, and the
       pipeline posts EOS only once its sink has received it, so the queued data has been drained
       by then. */
    GstMessage* msg =
        gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    gboolean ok = msg != NULL && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg != NULL) {
        gst_message_unref(msg);
    }
    gst_object_unref(bus);
    return ok;
}

/* Zero pieces or zero time prints 0.0 instead of dividing. For example, 1000 pieces in 0.002 s
   give 2000.0 ns per piece, and 60 s of audio handled in 0.5 s give an rtf of 120.0. */
static void Report(const char* name, guint64 pieces, double seconds, double audioSeconds,
                   guint64 pieceBytes) {
    printf("{\"name\": \"%s\", \"pieces\": %llu, \"piece_bytes\": %llu, \"seconds\": %.6f, "
           "\"ns_per_piece\": %.1f, \"audio_seconds\": %.3f, \"rtf\": %.1f}\n",
           name, (unsigned long long)pieces, (unsigned long long)pieceBytes, seconds,
           pieces ? seconds * 1e9 / (double)pieces : 0.0, audioSeconds,
           seconds > 0 ? audioSeconds / seconds : 0.0);
    fflush(stdout);
}

/* The measured time runs from the change to PLAYING until EOS is seen, so it includes making and
   pushing the buffers but not building the pipeline or filling the source memory. */
static int RunAppsrc(guint64 cbPiece, guint64 pieces, int rate, int blockAlign, gboolean bWrap) {
    const size_t cbSource = (size_t)8 << 20;
    guint8* source = malloc(cbSource);
    for (size_t k = 0; k < cbSource; ++k) {
        source[k] = (guint8)(k * 7 + k / 251);
    }
    /* With block=true a push waits while the queue is full (max-bytes), which bounds the memory
       held. format=time matches the nanosecond timestamps set below, and async=false lets the sink
       change state without waiting for a first buffer. */
    GstElement* pipeline =
        gst_parse_launch("appsrc name=src format=time is-live=false block=true max-bytes=1000000 ! "
                         "fakesink name=sink sync=false async=false",
                         NULL);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    /* S16LE takes two bytes per sample, so a block align of 4 gives 2 channels. */
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
                                        G_TYPE_INT, rate, "channels", G_TYPE_INT, blockAlign / 2,
                                        "layout", G_TYPE_STRING, "interleaved", NULL);
    g_object_set(src, "caps", caps, NULL);
    gst_caps_unref(caps);
    g_buffers = 0;
    CountAtSink(sink);

    const guint64 framesPerPiece = cbPiece / (guint64)blockAlign;
    /* Scales without overflowing in the intermediate product: 12000 bytes at block align 4 are
       3000 frames, which at 48000 Hz last 62500000 ns. */
    const GstClockTime duration = gst_util_uint64_scale(framesPerPiece, GST_SECOND, rate);
    gint64 t0 = g_get_monotonic_time();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    size_t off = 0;
    for (guint64 i = 0; i < pieces; ++i) {
        /* Starts over when the next piece would run past the end. With 3 MiB pieces the offsets
           are 0, 3 MiB, then 0 again, since 6 + 3 exceeds 8. */
        if (off + cbPiece > cbSource) {
            off = 0;
        }
        GstBuffer* buf;
        if (bWrap) {
            /* No destroy callback is given, so the memory stays owned by this function and must
               outlive every buffer that points into it. READONLY keeps elements downstream from
               writing to the shared source. */
            buf = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, source + off, cbPiece, 0,
                                              cbPiece, NULL, NULL);
        } else {
            buf = gst_buffer_new_allocate(NULL, cbPiece, NULL);
            gst_buffer_fill(buf, 0, source + off, cbPiece);
        }
        off += cbPiece;
        GST_BUFFER_PTS(buf) = i * duration;
        GST_BUFFER_DURATION(buf) = duration;
        /* The push takes over the reference to buf whatever it returns, so there is no unref here.
           A result other than OK ends the loop early. */
        if (gst_app_src_push_buffer(GST_APP_SRC(src), buf) != GST_FLOW_OK) {
            break;
        }
    }
    /* Queued behind the last buffer; without it the wait below would see no EOS. */
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gboolean ok = WaitForEos(pipeline);
    double seconds = (double)(g_get_monotonic_time() - t0) / 1e6;
    /* Going to NULL stops the streaming threads and must come before the last unref of the
       pipeline. The source memory is freed after both, when wrapped buffers no longer use it. */
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    free(source);
    if (!ok) {
        fprintf(stderr, "appsrc pipeline failed\n");
        return 1;
    }
    Report(bWrap ? "appsrc_wrap" : "appsrc_copy", g_buffers, seconds,
           (double)(pieces * framesPerPiece) / rate, cbPiece);
    return 0;
}

static int RunWavparse(const char* path, int rate, int blockAlign) {
    gchar* desc = g_strdup_printf(
        "filesrc location=\"%s\" ! wavparse ! fakesink name=sink sync=false async=false", path);
    GstElement* pipeline = gst_parse_launch(desc, NULL);
    g_free(desc);
    if (pipeline == NULL) {
        return 1;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_buffers = 0;
    CountAtSink(sink);
    gint64 t0 = g_get_monotonic_time();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gboolean ok = WaitForEos(pipeline);
    double seconds = (double)(g_get_monotonic_time() - t0) / 1e6;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (!ok) {
        fprintf(stderr, "wavparse pipeline failed\n");
        return 1;
    }
    FILE* f = fopen(path, "rb");
    double audioSeconds = 0;
    if (f != NULL) {
        fseek(f, 0, SEEK_END);
        /* Worked out after the timed part, so opening the file here costs the result nothing. A
           file of 1920044 bytes at block align 4 and 48000 Hz gives 1920000 / 4 / 48000 = 10 s. */
        audioSeconds = (double)(ftell(f) - 44) / blockAlign / rate;
        fclose(f);
    }
    /* wavparse chooses the buffer sizes itself, so the piece size reported is the average over the
       buffers counted. */
    double bytes = audioSeconds * rate * blockAlign;
    Report("wavparse", g_buffers, seconds, audioSeconds,
           g_buffers ? (guint64)(bytes / (double)g_buffers) : 0);
    return 0;
}

int main(int argc, char** argv) {
    /* Removes GStreamer's own options from argv, so the argument counts below see only what is
       left. */
    gst_init(&argc, &argv);
    if (argc == 6 && strcmp(argv[1], "appsrc") == 0) {
        guint64 cb = strtoull(argv[2], NULL, 10);
        guint64 pieces = strtoull(argv[3], NULL, 10);
        int rate = atoi(argv[4]);
        int align = atoi(argv[5]);
        /* The bitwise OR evaluates both calls, so a failure of one run does not skip the other,
           and the exit code is 1 if either failed. */
        return RunAppsrc(cb, pieces, rate, align, FALSE) | RunAppsrc(cb, pieces, rate, align, TRUE);
    }
    if (argc == 5 && strcmp(argv[1], "wavparse") == 0) {
        return RunWavparse(argv[2], atoi(argv[3]), atoi(argv[4]));
    }
    fprintf(stderr, "usage: kv_bench_gst appsrc PIECE_BYTES PIECES RATE BLOCK_ALIGN\n"
                    "       kv_bench_gst wavparse FILE RATE BLOCK_ALIGN\n");
    return 2;
}
