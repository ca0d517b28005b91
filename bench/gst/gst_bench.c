/* The native GStreamer peers of the delivery benchmark, one JSON line per
 * measurement on stdout.
 *
 *   kv_bench_gst pushsrc PIECE_BYTES PIECES RATE BLOCK_ALIGN BUFFER_BYTES BUFFERS
 *     The like-for-like peer: a GstPushSrc element ! fakesink, the source
 *     copying each PIECE_BYTES buffer on its streaming thread from the same
 *     8 MiB ring the filter's bench engine reads, walked the same way, into
 *     a buffer of a pool of BUFFERS buffers of BUFFER_BYTES (the filter's
 *     allocator properties), time-stamped.
 *   kv_bench_gst appsrc PIECE_BYTES PIECES RATE BLOCK_ALIGN
 *     appsrc ! fakesink, the application's thread pushing PIECES time-stamped
 *     buffers of PIECE_BYTES through appsrc's queue to its streaming thread,
 *     twice: each buffer allocated and filled from the ring (a copy, as a
 *     source that owns its data does), and each wrapping the ring (no copy).
 *   kv_bench_gst wavparse FILE RATE BLOCK_ALIGN
 *     filesrc ! wavparse ! fakesink on a WAV file.
 * No clock: fakesink sync=false async=false enable-last-sample=false. The
 * time is taken from the first buffer at the sink to the end of stream, as
 * the filter's is, and divided by the buffers after the first. */
#include <gst/app/gstappsrc.h>
#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static guint64 g_buffers;
static gint64 g_firstUs; /* monotonic time of the first buffer at the sink */

static GstPadProbeReturn CountBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    (void)pad;
    (void)info;
    (void)data;
    if (g_buffers++ == 0) {
        g_firstUs = g_get_monotonic_time();
    }
    return GST_PAD_PROBE_OK;
}

/* The ring of the bench engine (bench/support/bench_engine.cpp): byte k is
 * the low byte of k * 7 + k / 251. */
#define KV_RING_BYTES ((size_t)8 << 20)

static guint8* MakeRing(void) {
    guint8* ring = malloc(KV_RING_BYTES);
    for (size_t k = 0; k < KV_RING_BYTES; ++k) {
        ring[k] = (guint8)(k * 7 + k / 251);
    }
    return ring;
}

/* Copies cb bytes of the ring from *off on, wrapping at its end. */
static void CopyFromRing(guint8* dst, const guint8* ring, size_t cb, size_t* off) {
    size_t done = 0;
    while (done < cb) {
        size_t n = cb - done;
        if (n > KV_RING_BYTES - *off) {
            n = KV_RING_BYTES - *off;
        }
        memcpy(dst + done, ring + *off, n);
        done += n;
        *off = (*off + n) % KV_RING_BYTES;
    }
}

/* KvRingSrc: a GstPushSrc that fills each buffer of its pool with the next
 * piece of the ring, on basesrc's streaming thread. */
typedef struct {
    GstPushSrc parent;
    const guint8* ring;
    size_t off;
    guint64 piece;
    guint64 pieces;
    guint cbPiece;
    guint cbBuffer;
    guint cBuffers;
    GstClockTime duration;
    GstCaps* caps;
} KvRingSrc;

typedef struct {
    GstPushSrcClass parent_class;
} KvRingSrcClass;

G_DEFINE_TYPE(KvRingSrc, kv_ring_src, GST_TYPE_PUSH_SRC)

static GstStaticPadTemplate kv_ring_src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static GstCaps* kv_ring_src_get_caps(GstBaseSrc* bsrc, GstCaps* filter) {
    KvRingSrc* self = (KvRingSrc*)bsrc;
    (void)filter;
    return gst_caps_ref(self->caps);
}

/* The pool the filter's allocator would be: cBuffers of cbBuffer. */
static gboolean kv_ring_src_decide_allocation(GstBaseSrc* bsrc, GstQuery* query) {
    KvRingSrc* self = (KvRingSrc*)bsrc;
    GstBufferPool* pool = gst_buffer_pool_new();
    if (gst_query_get_n_allocation_pools(query) > 0) {
        gst_query_set_nth_allocation_pool(query, 0, pool, self->cbBuffer, self->cBuffers,
                                          self->cBuffers);
    } else {
        gst_query_add_allocation_pool(query, pool, self->cbBuffer, self->cBuffers, self->cBuffers);
    }
    gst_object_unref(pool);
    return GST_BASE_SRC_CLASS(kv_ring_src_parent_class)->decide_allocation(bsrc, query);
}

static GstFlowReturn kv_ring_src_fill(GstPushSrc* psrc, GstBuffer* buf) {
    KvRingSrc* self = (KvRingSrc*)psrc;
    if (self->piece >= self->pieces) {
        return GST_FLOW_EOS;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buf, &map, GST_MAP_WRITE) || map.size < self->cbPiece) {
        return GST_FLOW_ERROR;
    }
    CopyFromRing(map.data, self->ring, self->cbPiece, &self->off);
    gst_buffer_unmap(buf, &map);
    gst_buffer_set_size(buf, self->cbPiece);
    GST_BUFFER_PTS(buf) = self->piece * self->duration;
    GST_BUFFER_DURATION(buf) = self->duration;
    ++self->piece;
    return GST_FLOW_OK;
}

static void kv_ring_src_finalize(GObject* object) {
    KvRingSrc* self = (KvRingSrc*)object;
    if (self->caps != NULL) {
        gst_caps_unref(self->caps);
    }
    G_OBJECT_CLASS(kv_ring_src_parent_class)->finalize(object);
}

static void kv_ring_src_class_init(KvRingSrcClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = kv_ring_src_finalize;
    gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &kv_ring_src_template);
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "ring source", "Source",
                                          "pieces of a memory ring", "bench");
    GST_BASE_SRC_CLASS(klass)->get_caps = kv_ring_src_get_caps;
    GST_BASE_SRC_CLASS(klass)->decide_allocation = kv_ring_src_decide_allocation;
    GST_PUSH_SRC_CLASS(klass)->fill = kv_ring_src_fill;
}

static void kv_ring_src_init(KvRingSrc* self) {
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
    gst_base_src_set_live(GST_BASE_SRC(self), FALSE);
}

static GstCaps* AudioCaps(int rate, int blockAlign) {
    return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                               rate, "channels", G_TYPE_INT, blockAlign / 2, "layout",
                               G_TYPE_STRING, "interleaved", NULL);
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

/* seconds: from the start to the end of stream; the per-piece figure is
 * from the first buffer at the sink to the end (endUs). */
static void Report(const char* name, guint64 pieces, double seconds, double audioSeconds,
                   guint64 pieceBytes, gint64 endUs) {
    double window = (double)(endUs - g_firstUs) / 1e6;
    printf("{\"name\": \"%s\", \"pieces\": %llu, \"piece_bytes\": %llu, \"seconds\": %.6f, "
           "\"ns_per_piece\": %.1f, \"audio_seconds\": %.3f, \"rtf\": %.1f}\n",
           name, (unsigned long long)pieces, (unsigned long long)pieceBytes, seconds,
           pieces > 1 ? window * 1e9 / (double)(pieces - 1) : 0.0, audioSeconds,
           seconds > 0 ? audioSeconds / seconds : 0.0);
    fflush(stdout);
}

static int RunPushsrc(guint64 cbPiece, guint64 pieces, int rate, int blockAlign, guint cbBuffer,
                      guint cBuffers) {
    guint8* ring = MakeRing();
    KvRingSrc* src = g_object_new(kv_ring_src_get_type(), NULL);
    src->ring = ring;
    src->pieces = pieces;
    src->cbPiece = (guint)cbPiece;
    src->cbBuffer = cbBuffer;
    src->cBuffers = cBuffers;
    src->caps = AudioCaps(rate, blockAlign);
    src->duration = gst_util_uint64_scale(cbPiece / (guint64)blockAlign, GST_SECOND, rate);
    GstElement* sink = gst_element_factory_make("fakesink", "sink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, NULL);
    GstElement* pipeline = gst_pipeline_new("pushsrc");
    gst_bin_add_many(GST_BIN(pipeline), GST_ELEMENT(src), sink, NULL);
    if (!gst_element_link(GST_ELEMENT(src), sink)) {
        fprintf(stderr, "pushsrc: cannot link the source to fakesink\n");
        return 1;
    }
    g_buffers = 0;
    CountAtSink(sink);
    gint64 t0 = g_get_monotonic_time();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gboolean ok = WaitForEos(pipeline);
    gint64 t1 = g_get_monotonic_time();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    free(ring);
    if (!ok || g_buffers != pieces) {
        fprintf(stderr, "pushsrc pipeline failed (%llu buffers)\n", (unsigned long long)g_buffers);
        return 1;
    }
    Report("pushsrc", g_buffers, (double)(t1 - t0) / 1e6,
           (double)(pieces * (cbPiece / (guint64)blockAlign)) / rate, cbPiece, t1);
    return 0;
}

static int RunAppsrc(guint64 cbPiece, guint64 pieces, int rate, int blockAlign, gboolean bWrap) {
    guint8* source = MakeRing();
    GstElement* pipeline =
        gst_parse_launch("appsrc name=src format=time is-live=false block=true max-bytes=1000000 ! "
                         "fakesink name=sink sync=false async=false enable-last-sample=false",
                         NULL);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstCaps* caps = AudioCaps(rate, blockAlign);
    g_object_set(src, "caps", caps, NULL);
    gst_caps_unref(caps);
    g_buffers = 0;
    CountAtSink(sink);

    const guint64 framesPerPiece = cbPiece / (guint64)blockAlign;
    const GstClockTime duration = gst_util_uint64_scale(framesPerPiece, GST_SECOND, rate);
    gint64 t0 = g_get_monotonic_time();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    size_t off = 0;
    for (guint64 i = 0; i < pieces; ++i) {
        GstBuffer* buf;
        if (bWrap) {
            /* Whole pieces only: a piece that would cross the ring's end
             * starts over at its beginning. */
            if (off + cbPiece > KV_RING_BYTES) {
                off = 0;
            }
            buf = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, source + off, cbPiece, 0,
                                              cbPiece, NULL, NULL);
            off += cbPiece;
        } else {
            buf = gst_buffer_new_allocate(NULL, cbPiece, NULL);
            GstMapInfo map;
            gst_buffer_map(buf, &map, GST_MAP_WRITE);
            CopyFromRing(map.data, source, cbPiece, &off);
            gst_buffer_unmap(buf, &map);
        }
        GST_BUFFER_PTS(buf) = i * duration;
        GST_BUFFER_DURATION(buf) = duration;
        if (gst_app_src_push_buffer(GST_APP_SRC(src), buf) != GST_FLOW_OK) {
            break;
        }
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gboolean ok = WaitForEos(pipeline);
    gint64 t1 = g_get_monotonic_time();
    double seconds = (double)(t1 - t0) / 1e6;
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
           (double)(pieces * framesPerPiece) / rate, cbPiece, t1);
    return 0;
}

static int RunWavparse(const char* path, int rate, int blockAlign) {
    gchar* desc = g_strdup_printf(
        "filesrc location=\"%s\" ! wavparse ! fakesink name=sink sync=false async=false "
        "enable-last-sample=false",
        path);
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
    gint64 t1 = g_get_monotonic_time();
    double seconds = (double)(t1 - t0) / 1e6;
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
        audioSeconds = (double)(ftell(f) - 44) / blockAlign / rate;
        fclose(f);
    }
    double bytes = audioSeconds * rate * blockAlign;
    Report("wavparse", g_buffers, seconds, audioSeconds,
           g_buffers ? (guint64)(bytes / (double)g_buffers) : 0, t1);
    return 0;
}

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc == 6 && strcmp(argv[1], "appsrc") == 0) {
        guint64 cb = strtoull(argv[2], NULL, 10);
        guint64 pieces = strtoull(argv[3], NULL, 10);
        int rate = atoi(argv[4]);
        int align = atoi(argv[5]);
        return RunAppsrc(cb, pieces, rate, align, FALSE) | RunAppsrc(cb, pieces, rate, align, TRUE);
    }
    if (argc == 8 && strcmp(argv[1], "pushsrc") == 0) {
        return RunPushsrc(strtoull(argv[2], NULL, 10), strtoull(argv[3], NULL, 10), atoi(argv[4]),
                          atoi(argv[5]), (guint)strtoul(argv[6], NULL, 10),
                          (guint)strtoul(argv[7], NULL, 10));
    }
    if (argc == 5 && strcmp(argv[1], "wavparse") == 0) {
        return RunWavparse(argv[2], atoi(argv[3]), atoi(argv[4]));
    }
    fprintf(stderr, "usage: kv_bench_gst pushsrc PIECE_BYTES PIECES RATE BLOCK_ALIGN BUFFER_BYTES "
                    "BUFFERS\n"
                    "       kv_bench_gst appsrc PIECE_BYTES PIECES RATE BLOCK_ALIGN\n"
                    "       kv_bench_gst wavparse FILE RATE BLOCK_ALIGN\n");
    return 2;
}
