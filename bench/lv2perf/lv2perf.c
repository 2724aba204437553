/* lv2perf: minimal LV2 benchmark host for performance anchors.
 * - feeds a guitar-like test signal (or silence / noise), per-channel buffers
 * - provides urid map/unmap, options (rate, block lengths, sequence size),
 *   buf-size bounded/fixed/pow2 block length, worker (run between blocks,
 *   untimed, like a non-RT worker thread), log
 * - sets FTZ/DAZ (as JUCE/Ardour/JACK hosts do) unless --no-ftz
 * - runs one plugin or a chain of plugins (stereo bus), times run() only
 * - URI,key=val: key is a control input port symbol, or else the ID of a
 *   parameter the plugin declares as patch:writable <URI>:<key> (JUCE's LV2
 *   wrapper names its parameters so); those are sent as patch:Set (atom:Float)
 *   on the control atom input in the first warm-up block
 * - every atom input gets a (possibly empty) sequence each block, every atom
 *   output a buffer of at least rsz:minimumSize bytes, reset each block
 * - in a chain, the costliest run() of each repeat by thread CPU time (WORST lines)
 * - --same-input: every plug-in of a chain gets the source, not its predecessor's output
 * - --cpu-time: run() timed by the thread's CPU clock (time preempted by other
 *   processes does not count) instead of the wall clock
 * - --shuffle (with --same-input): the chain runs in a new random order every
 *   block, so what ran just before a plug-in (and left the caches as it did)
 *   is the same mix for every plug-in
 * Usage: lv2perf [-b block] [-s seconds_per_repeat] [-w warmup_s] [-r repeats]
 *                [-i guitar|silence|noise] [--no-ftz] [--out-rms] [--same-input]
 *                [--cpu-time] [--shuffle] [-v] URI[,key=val,...] [URI[,key=val,...] ...]
 */
#define _GNU_SOURCE
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <math.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xmmintrin.h>

#define RATE 48000.0
#define MAXP 64
#define SEQ_CAP 65536
#define MAX_WORK 64

/* ---------- URID map ---------- */
static char **uris = NULL;
static size_t n_uris = 0;
static LV2_URID map_uri(LV2_URID_Map_Handle h, const char *uri) {
  (void)h;
  for (size_t i = 0; i < n_uris; ++i)
    if (!strcmp(uris[i], uri)) return (LV2_URID)(i + 1);
  uris = realloc(uris, (n_uris + 1) * sizeof(char *));
  uris[n_uris] = strdup(uri);
  return (LV2_URID)(++n_uris);
}
static const char *unmap_uri(LV2_URID_Unmap_Handle h, LV2_URID u) {
  (void)h;
  return (u > 0 && u <= n_uris) ? uris[u - 1] : NULL;
}

static int verbose = 0;
static int log_printf(LV2_Log_Handle h, LV2_URID type, const char *fmt, ...) {
  (void)h; (void)type;
  if (!verbose) return 0;
  va_list ap; va_start(ap, fmt);
  int r = vfprintf(stderr, fmt, ap);
  va_end(ap);
  return r;
}
static int log_vprintf(LV2_Log_Handle h, LV2_URID type, const char *fmt, va_list ap) {
  (void)h; (void)type;
  if (!verbose) return 0;
  return vfprintf(stderr, fmt, ap);
}

/* ---------- worker (queued, executed between blocks, untimed) ---------- */
typedef struct { uint32_t size; void *data; } Msg;
typedef struct Plug Plug;
struct Plug {
  const LilvPlugin *p;
  LilvInstance *inst;
  const char *uri;
  const LV2_Worker_Interface *worker;
  Msg req[MAX_WORK]; int n_req;
  Msg resp[MAX_WORK]; int n_resp;
  long n_work;
  LV2_Worker_Schedule sched;
  LV2_Feature sched_f;
  uint32_t n_ports;
  float *controls;
  int ain[MAXP], n_ain, aout[MAXP], n_aout, sc_in[MAXP];
  float *outbuf[MAXP];
  LV2_Atom_Sequence *seq_in[MAXP]; int n_seq_in; int ctl_in; /* ctl_in: seq_in[] that gets patch:Set, -1 if none */
  LV2_Atom_Sequence *seq_out[MAXP]; uint32_t seq_out_cap[MAXP]; int n_seq_out;
  int n_set; /* parameters sent as patch:Set in the first block */
  double t_run; /* seconds, per repeat */
  double *rep_pct;
  double t_worst; /* thread CPU seconds of the costliest run() of a repeat */
  double *rep_worst; /* per repeat, % of the block's duration */
};

/* Copies a worker message into a queue of MAX_WORK (requests or responses). */
static LV2_Worker_Status queue_msg(Msg *queue, int *count, uint32_t size, const void *data) {
  if (*count >= MAX_WORK) return LV2_WORKER_ERR_NO_SPACE;
  queue[*count].size = size;
  queue[*count].data = malloc(size ? size : 1);
  memcpy(queue[*count].data, data, size);
  (*count)++;
  return LV2_WORKER_SUCCESS;
}
static LV2_Worker_Status schedule_work(LV2_Worker_Schedule_Handle h, uint32_t size, const void *data) {
  Plug *pl = (Plug *)h;
  return queue_msg(pl->req, &pl->n_req, size, data);
}
static LV2_Worker_Status worker_respond(LV2_Worker_Respond_Handle h, uint32_t size, const void *data) {
  Plug *pl = (Plug *)h;
  return queue_msg(pl->resp, &pl->n_resp, size, data);
}
static void do_work(Plug *pl) {
  if (!pl->worker) { pl->n_req = 0; return; }
  for (int i = 0; i < pl->n_req; ++i) {
    pl->worker->work(lilv_instance_get_handle(pl->inst), worker_respond, pl, pl->req[i].size, pl->req[i].data);
    free(pl->req[i].data);
    pl->n_work++;
  }
  pl->n_req = 0;
  for (int i = 0; i < pl->n_resp; ++i) {
    if (pl->worker->work_response)
      pl->worker->work_response(lilv_instance_get_handle(pl->inst), pl->resp[i].size, pl->resp[i].data);
    free(pl->resp[i].data);
  }
  pl->n_resp = 0;
  if (pl->worker->end_run) pl->worker->end_run(lilv_instance_get_handle(pl->inst));
}

/* ---------- test signal ---------- */
static uint32_t rng = 22222;
static float frand(void) { rng = rng * 1664525u + 1013904223u; return ((rng >> 8) / 16777216.0f) * 2.f - 1.f; }
static float *make_signal(const char *kind, size_t n) {
  float *s = calloc(n, sizeof(float));
  if (!strcmp(kind, "silence")) return s;
  if (!strcmp(kind, "noise")) { for (size_t i = 0; i < n; ++i) s[i] = 0.25f * frand(); return s; }
  /* guitar-like: a plucked note every 0.4 s (E2..E5), 6 harmonics, tau 0.6 s,
     peak about -6 dBFS, plus white noise floor at about -66 dBFS */
  const double notes[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 440.0, 659.26, 123.47, 293.66};
  size_t period = (size_t)(0.4 * RATE);
  for (size_t i = 0; i < n; ++i) {
    size_t k = i / period; size_t t0 = i % period;
    double f = notes[k % 10], t = t0 / RATE, v = 0;
    for (int h = 1; h <= 6; ++h) v += sin(2 * M_PI * f * h * t) / h;
    double env = (t < 0.002 ? t / 0.002 : 1.0) * exp(-t / 0.6);
    s[i] = (float)(0.5 / 1.5 * v * env) + 0.0005f * frand();
  }
  return s;
}

static void seq_clear(LV2_Atom_Sequence *s, LV2_URID u_seq) {
  s->atom.size = sizeof(LV2_Atom_Sequence_Body); s->atom.type = u_seq; s->body.unit = 0; s->body.pad = 0;
}
/* body capacity of an atom port buffer: SEQ_CAP, or more if the port asks (rsz:minimumSize) */
static uint32_t atom_cap(const LilvPlugin *p, const LilvPort *port, const LilvNode *n_minsize) {
  uint32_t cap = SEQ_CAP;
  LilvNodes *ms = lilv_port_get_value(p, port, n_minsize);
  if (ms && lilv_node_is_int(lilv_nodes_get_first(ms))) {
    int m = lilv_node_as_int(lilv_nodes_get_first(ms));
    if (m > 0 && (uint32_t)m > cap) cap = (uint32_t)m;
  }
  lilv_nodes_free(ms);
  return cap;
}
static double db(double rms) { return 20.0 * log10(rms); }

static double now(clockid_t c) { struct timespec ts; clock_gettime(c, &ts); return ts.tv_sec + ts.tv_nsec * 1e-9; }
static int cmpd(const void *a, const void *b) { double x = *(const double *)a, y = *(const double *)b; return x < y ? -1 : x > y; }
static double median(double *v, int n) { double *c = malloc(n * sizeof(double)); memcpy(c, v, n * sizeof(double)); qsort(c, n, sizeof(double), cmpd); double m = n % 2 ? c[n / 2] : 0.5 * (c[n / 2 - 1] + c[n / 2]); free(c); return m; }
static double vmin(double *v, int n) { double m = v[0]; for (int i = 1; i < n; ++i) if (v[i] < m) m = v[i]; return m; }
static double vmax(double *v, int n) { double m = v[0]; for (int i = 1; i < n; ++i) if (v[i] > m) m = v[i]; return m; }

int main(int argc, char **argv) {
  uint32_t block = 512; double secs = 2.0, warm = 1.0; int reps = 5; const char *sig = "guitar"; bool ftz = true;
  bool out_rms = false, same_input = false, cpu_time = false, shuffle = false;
  int a = 1;
  for (; a < argc && argv[a][0] == '-'; ++a) {
    if (!strcmp(argv[a], "-b")) block = atoi(argv[++a]);
    else if (!strcmp(argv[a], "-s")) secs = atof(argv[++a]);
    else if (!strcmp(argv[a], "-w")) warm = atof(argv[++a]);
    else if (!strcmp(argv[a], "-r")) reps = atoi(argv[++a]);
    else if (!strcmp(argv[a], "-i")) sig = argv[++a];
    else if (!strcmp(argv[a], "--no-ftz")) ftz = false;
    else if (!strcmp(argv[a], "--out-rms")) out_rms = true;
    else if (!strcmp(argv[a], "--same-input")) same_input = true; /* every plug-in gets the source, not the previous output */
    else if (!strcmp(argv[a], "--cpu-time")) cpu_time = true; /* run() timed by thread CPU time, not wall clock */
    else if (!strcmp(argv[a], "--shuffle")) shuffle = true; /* with --same-input: a new chain order every block */
    else if (!strcmp(argv[a], "-v")) verbose = 1;
    else { fprintf(stderr, "unknown option %s\n", argv[a]); return 2; }
  }
  int n_pl = argc - a;
  if (n_pl < 1) { fprintf(stderr, "usage: lv2perf [opts] URI[,key=val...] ...\n"); return 2; }
  if (ftz) _mm_setcsr(_mm_getcsr() | 0x8040);

  LilvWorld *world = lilv_world_new();
  lilv_world_load_all(world);
  const LilvPlugins *all = lilv_world_get_all_plugins(world);
  LilvNode *n_audio = lilv_new_uri(world, LV2_CORE__AudioPort), *n_cv = lilv_new_uri(world, LV2_CORE__CVPort),
           *n_ctl = lilv_new_uri(world, LV2_CORE__ControlPort), *n_in = lilv_new_uri(world, LV2_CORE__InputPort),
           *n_out = lilv_new_uri(world, LV2_CORE__OutputPort), *n_atom = lilv_new_uri(world, LV2_ATOM__AtomPort),
           *n_sc = lilv_new_uri(world, LV2_CORE_PREFIX "isSideChain"),
           *n_worker = lilv_new_uri(world, LV2_WORKER__interface),
           *n_control = lilv_new_uri(world, LV2_CORE__control), *n_enabled = lilv_new_uri(world, LV2_CORE__enabled),
           *n_minsize = lilv_new_uri(world, LV2_RESIZE_PORT__minimumSize),
           *n_writable = lilv_new_uri(world, LV2_PATCH__writable), *n_range = lilv_new_uri(world, LILV_NS_RDFS "range"),
           *n_afloat = lilv_new_uri(world, LV2_ATOM__Float), *n_min = lilv_new_uri(world, LV2_CORE__minimum),
           *n_max = lilv_new_uri(world, LV2_CORE__maximum);

  LV2_URID_Map map = {NULL, map_uri};
  LV2_URID_Unmap unmap = {NULL, unmap_uri};
  LV2_Log_Log logf = {NULL, log_printf, log_vprintf};
  int32_t blk = (int32_t)block, seqsz = SEQ_CAP; float rate = (float)RATE;
  LV2_URID u_int = map_uri(NULL, LV2_ATOM__Int), u_float = map_uri(NULL, LV2_ATOM__Float),
           u_seq = map_uri(NULL, LV2_ATOM__Sequence), u_patch_set = map_uri(NULL, LV2_PATCH__Set),
           u_patch_property = map_uri(NULL, LV2_PATCH__property), u_patch_value = map_uri(NULL, LV2_PATCH__value);
  LV2_Options_Option opts[] = {
      {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_PARAMETERS__sampleRate), sizeof(float), u_float, &rate},
      {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), u_int, &blk},
      {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), u_int, &blk},
      {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_BUF_SIZE_PREFIX "nominalBlockLength"), sizeof(int32_t), u_int, &blk},
      {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), u_int, &seqsz},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL}};
  LV2_Feature f_map = {LV2_URID__map, &map}, f_unmap = {LV2_URID__unmap, &unmap}, f_log = {LV2_LOG__log, &logf},
              f_opts = {LV2_OPTIONS__options, opts}, f_bounded = {LV2_BUF_SIZE__boundedBlockLength, NULL},
              f_fixed = {LV2_BUF_SIZE__fixedBlockLength, NULL}, f_pow2 = {LV2_BUF_SIZE__powerOf2BlockLength, NULL};

  size_t sig_len = (size_t)(10 * RATE);
  sig_len -= sig_len % block;
  float *signal = make_signal(sig, sig_len);
  float *zero = calloc(block, sizeof(float));

  Plug *pls = calloc(n_pl, sizeof(Plug));
  for (int k = 0; k < n_pl; ++k) {
    Plug *pl = &pls[k];
    char *arg_copy = strdup(argv[a + k]);
    char *save = NULL, *tok = strtok_r(arg_copy, ",", &save);
    pl->uri = tok;
    LilvNode *un = lilv_new_uri(world, tok);
    pl->p = lilv_plugins_get_by_uri(all, un);
    if (!pl->p) { fprintf(stderr, "no plugin %s\n", tok); return 1; }
    pl->sched.handle = pl; pl->sched.schedule_work = schedule_work;
    pl->sched_f.URI = LV2_WORKER__schedule; pl->sched_f.data = &pl->sched;
    const LV2_Feature *feats[] = {&f_map, &f_unmap, &f_log, &f_opts, &f_bounded, &f_fixed, &f_pow2, &pl->sched_f, NULL};
    pl->inst = lilv_plugin_instantiate(pl->p, RATE, feats);
    if (!pl->inst) { fprintf(stderr, "failed to instantiate %s\n", tok); return 1; }
    if (lilv_plugin_has_extension_data(pl->p, n_worker))
      pl->worker = lilv_instance_get_extension_data(pl->inst, LV2_WORKER__interface);
    pl->n_ports = lilv_plugin_get_num_ports(pl->p);
    float *mins = calloc(pl->n_ports, sizeof(float)), *maxs = calloc(pl->n_ports, sizeof(float));
    pl->controls = calloc(pl->n_ports, sizeof(float));
    lilv_plugin_get_port_ranges_float(pl->p, mins, maxs, pl->controls);
    for (uint32_t i = 0; i < pl->n_ports; ++i)
      if (isnan(pl->controls[i])) pl->controls[i] = !isnan(mins[i]) ? mins[i] : (!isnan(maxs[i]) ? maxs[i] : 0.f);
    /* lv2:enabled belongs to the host: on (a key may still set it) */
    const LilvPort *en_port = lilv_plugin_get_port_by_designation(pl->p, n_in, n_enabled);
    if (en_port && lilv_port_is_a(pl->p, en_port, n_ctl)) pl->controls[lilv_port_get_index(pl->p, en_port)] = 1.f;
    /* patch:Set goes to the atom input designated lv2:control, else the first atom input */
    const LilvPort *ctl_port = lilv_plugin_get_port_by_designation(pl->p, n_in, n_control);
    uint32_t ctl_cap = 0;
    pl->ctl_in = -1;
    for (uint32_t i = 0; i < pl->n_ports; ++i) {
      const LilvPort *port = lilv_plugin_get_port_by_index(pl->p, i);
      bool in = lilv_port_is_a(pl->p, port, n_in);
      if (lilv_port_is_a(pl->p, port, n_ctl)) {
        lilv_instance_connect_port(pl->inst, i, &pl->controls[i]);
      } else if (lilv_port_is_a(pl->p, port, n_audio)) {
        if (in) { pl->sc_in[pl->n_ain] = lilv_port_has_property(pl->p, port, n_sc); pl->ain[pl->n_ain++] = i; }
        else { pl->outbuf[pl->n_aout] = calloc(block, sizeof(float)); lilv_instance_connect_port(pl->inst, i, pl->outbuf[pl->n_aout]); pl->aout[pl->n_aout++] = i; }
      } else if (lilv_port_is_a(pl->p, port, n_cv)) {
        if (in) lilv_instance_connect_port(pl->inst, i, zero);
        else lilv_instance_connect_port(pl->inst, i, calloc(block, sizeof(float)));
      } else if (lilv_port_is_a(pl->p, port, n_atom)) {
        uint32_t cap = atom_cap(pl->p, port, n_minsize);
        LV2_Atom_Sequence *s = calloc(1, sizeof(LV2_Atom_Sequence) + cap);
        if (in) {
          if (pl->ctl_in < 0 || (ctl_port && lilv_port_get_index(pl->p, ctl_port) == i)) { pl->ctl_in = pl->n_seq_in; ctl_cap = cap; }
          seq_clear(s, u_seq); pl->seq_in[pl->n_seq_in++] = s;
        } else { pl->seq_out_cap[pl->n_seq_out] = cap; pl->seq_out[pl->n_seq_out++] = s; }
        lilv_instance_connect_port(pl->inst, i, s);
      } else {
        lilv_instance_connect_port(pl->inst, i, NULL);
      }
    }
    /* overrides key=val: a control input port symbol, else a patch:writable parameter <URI>:<key>
       (JUCE's LV2 parameter naming), forged as patch:Set into the first block's control sequence */
    LV2_Atom_Forge forge; LV2_Atom_Forge_Frame seq_frame;
    lv2_atom_forge_init(&forge, &map);
    if (pl->ctl_in >= 0) {
      lv2_atom_forge_set_buffer(&forge, (uint8_t *)pl->seq_in[pl->ctl_in], sizeof(LV2_Atom_Sequence) + ctl_cap);
      lv2_atom_forge_sequence_head(&forge, &seq_frame, 0);
    }
    while ((tok = strtok_r(NULL, ",", &save))) {
      char *eq = strchr(tok, '='), *end;
      if (!eq) { fprintf(stderr, "bad override %s\n", tok); return 1; }
      *eq = 0;
      float v = strtof(eq + 1, &end);
      if (end == eq + 1 || *end) { fprintf(stderr, "%s: bad value %s=%s\n", pl->uri, tok, eq + 1); return 1; }
      LilvNode *sym = lilv_new_string(world, tok);
      const LilvPort *port = lilv_plugin_get_port_by_symbol(pl->p, sym);
      lilv_node_free(sym);
      if (port && lilv_port_is_a(pl->p, port, n_ctl) && lilv_port_is_a(pl->p, port, n_in)) {
        pl->controls[lilv_port_get_index(pl->p, port)] = v;
        continue;
      }
      char *puri;
      if (asprintf(&puri, "%s:%s", pl->uri, tok) < 0) return 1;
      LilvNode *param = lilv_new_uri(world, puri);
      if (!lilv_world_ask(world, lilv_plugin_get_uri(pl->p), n_writable, param)) {
        fprintf(stderr, "%s: '%s' is neither a control input port symbol nor a writable parameter <%s>\n", pl->uri, tok, puri);
        return 1;
      }
      LilvNode *range = lilv_world_get(world, param, n_range, NULL), *mn = lilv_world_get(world, param, n_min, NULL),
               *mx = lilv_world_get(world, param, n_max, NULL);
      if (range && !lilv_node_equals(range, n_afloat)) {
        fprintf(stderr, "%s: parameter <%s> has range <%s>; only atom:Float is supported\n", pl->uri, puri, lilv_node_as_uri(range));
        return 1;
      }
      if ((mn && v < lilv_node_as_float(mn)) || (mx && v > lilv_node_as_float(mx)))
        fprintf(stderr, "# [%d] warning: %s=%g is outside [%g, %g]\n", k, tok, v, mn ? lilv_node_as_float(mn) : -INFINITY,
                mx ? lilv_node_as_float(mx) : INFINITY);
      if (pl->ctl_in < 0) { fprintf(stderr, "%s: no atom input port to send patch:Set on\n", pl->uri); return 1; }
      LV2_Atom_Forge_Frame obj;
      if (!(lv2_atom_forge_frame_time(&forge, 0) && lv2_atom_forge_object(&forge, &obj, 0, u_patch_set) &&
            lv2_atom_forge_key(&forge, u_patch_property) && lv2_atom_forge_urid(&forge, map_uri(NULL, puri)) &&
            lv2_atom_forge_key(&forge, u_patch_value) && lv2_atom_forge_float(&forge, v))) {
        fprintf(stderr, "%s: too many parameters for a %u-byte atom sequence\n", pl->uri, ctl_cap);
        return 1;
      }
      lv2_atom_forge_pop(&forge, &obj);
      if (verbose) fprintf(stderr, "# [%d] patch:Set <%s> = %g\n", k, puri, v);
      pl->n_set++;
      lilv_node_free(range); lilv_node_free(mn); lilv_node_free(mx); lilv_node_free(param); free(puri);
    }
    if (pl->ctl_in >= 0) lv2_atom_forge_pop(&forge, &seq_frame);
    int n_sc_in = 0;
    for (int j = 0; j < pl->n_ain; ++j) n_sc_in += pl->sc_in[j];
    pl->rep_pct = calloc(reps, sizeof(double));
    pl->rep_worst = calloc(reps, sizeof(double));
    lilv_instance_activate(pl->inst);
    fprintf(stderr, "# [%d] %s: %d audio in (%d sidechain), %d audio out, worker=%s, patch:Set=%d\n", k, pl->uri,
            pl->n_ain, n_sc_in, pl->n_aout, pl->worker ? "yes" : "no", pl->n_set);
  }

  LV2_URID u_chunk = map_uri(NULL, LV2_ATOM__Chunk);
  size_t pos = 0;
  double *tot_pct = calloc(reps, sizeof(double)), *cpu_pct = calloc(reps, sizeof(double));
  uint64_t warm_blocks = (uint64_t)(warm * RATE / block), rep_blocks = (uint64_t)(secs * RATE / block);
  if (rep_blocks < 1) rep_blocks = 1;
  for (int k = 0; k < n_pl; ++k)
    if (pls[k].n_set && warm_blocks < 1) warm_blocks = 1; /* patch:Set goes in an untimed block */
  /* --out-rms: tally the last second of the last repeat (chain output channel 1, and its input), untimed */
  uint64_t rms_blocks = (uint64_t)ceil(RATE / block);
  if (rms_blocks > rep_blocks) rms_blocks = rep_blocks;
  double ss_out = 0, ss_in = 0;
  const bool per_plugin_timing = n_pl > 1;
  if (shuffle && !same_input) { fprintf(stderr, "--shuffle needs --same-input\n"); return 2; }
  int *order = malloc(n_pl * sizeof(int));
  for (int k = 0; k < n_pl; ++k) order[k] = k;
  uint32_t order_rng = 12345u;
  for (int r = -1; r < reps; ++r) {
    uint64_t nb = r < 0 ? warm_blocks : rep_blocks;
    for (int k = 0; k < n_pl; ++k) pls[k].t_run = pls[k].t_worst = 0;
    double c0 = now(CLOCK_THREAD_CPUTIME_ID), w0 = now(CLOCK_MONOTONIC), wsum = 0;
    for (uint64_t b = 0; b < nb; ++b) {
      float *L = signal + pos, *R = signal + pos;
      const float *in = L;
      pos += block; if (pos >= sig_len) pos = 0;
      if (shuffle) /* Fisher-Yates, untimed: no plug-in always runs after the same one */
        for (int k = n_pl - 1; k > 0; --k) {
          order_rng = order_rng * 1664525u + 1013904223u;
          int j = (int)((uint64_t)(order_rng >> 8) * (uint64_t)(k + 1) >> 24), t = order[k];
          order[k] = order[j]; order[j] = t;
        }
      for (int o = 0; o < n_pl; ++o) {
        const int k = order[o];
        Plug *pl = &pls[k];
        int main_i = 0;
        if (same_input) L = R = (float *)in;
        for (int j = 0; j < pl->n_ain; ++j) {
          float *src = pl->sc_in[j] ? L : (main_i++ == 0 ? L : R);
          lilv_instance_connect_port(pl->inst, pl->ain[j], src);
        }
        for (int j = 0; j < pl->n_seq_out; ++j) { pl->seq_out[j]->atom.size = pl->seq_out_cap[j]; pl->seq_out[j]->atom.type = u_chunk; }
        if (per_plugin_timing) {
          double c1 = now(CLOCK_THREAD_CPUTIME_ID), t0 = now(CLOCK_MONOTONIC);
          lilv_instance_run(pl->inst, block);
          double dt = now(CLOCK_MONOTONIC) - t0;
          double dc = now(CLOCK_THREAD_CPUTIME_ID) - c1; if (dc > pl->t_worst) pl->t_worst = dc;
          if (cpu_time) dt = dc;
          pl->t_run += dt; wsum += dt;
        } else {
          lilv_instance_run(pl->inst, block);
        }
        for (int j = 0; j < pl->n_seq_in; ++j) seq_clear(pl->seq_in[j], u_seq); /* patch:Set only in the first block */
        if (pl->n_req) { double t1 = now(CLOCK_MONOTONIC); do_work(pl); w0 += now(CLOCK_MONOTONIC) - t1; }
        if (pl->n_aout >= 2) { L = pl->outbuf[0]; R = pl->outbuf[1]; }
        else if (pl->n_aout == 1) { L = R = pl->outbuf[0]; }
      }
      if (out_rms && r == reps - 1 && b >= nb - rms_blocks) {
        double t1 = now(CLOCK_MONOTONIC);
        for (uint32_t i = 0; i < block; ++i) { ss_out += (double)L[i] * L[i]; ss_in += (double)in[i] * in[i]; }
        w0 += now(CLOCK_MONOTONIC) - t1;
      }
    }
    double wall = now(CLOCK_MONOTONIC) - w0, cpu = now(CLOCK_THREAD_CPUTIME_ID) - c0;
    if (r < 0) continue;
    double audio = nb * block / RATE;
    if (!per_plugin_timing) pls[0].t_run = wall, wsum = wall;
    for (int k = 0; k < n_pl; ++k) {
      pls[k].rep_pct[r] = 100.0 * pls[k].t_run / audio;
      pls[k].rep_worst[r] = 100.0 * pls[k].t_worst * RATE / block;
    }
    tot_pct[r] = 100.0 * wsum / audio;
    cpu_pct[r] = 100.0 * cpu / audio;
  }
  /* summary: %core = run time / audio time * 100 ; ns per stereo frame */
  printf("# block=%u signal=%s ftz=%d reps=%d secs/rep=%.2f\n", block, sig, ftz, reps, secs);
  printf("# pct_median pct_min pct_max ns_per_frame_median work_calls uri\n");
  for (int k = 0; k < n_pl; ++k) {
    double m = median(pls[k].rep_pct, reps);
    printf("RES %.4f %.4f %.4f %.2f %ld %s\n", m, vmin(pls[k].rep_pct, reps), vmax(pls[k].rep_pct, reps),
           m / 100.0 * 1e9 / RATE, pls[k].n_work, argv[a + k]);
  }
  if (per_plugin_timing) {
    printf("# worst block (thread CPU time of the costliest run(), %% of the block's duration): max over repeats, median of the repeats' worst; uri\n");
    for (int k = 0; k < n_pl; ++k)
      printf("WORST %.2f %.2f %s\n", vmax(pls[k].rep_worst, reps), median(pls[k].rep_worst, reps), argv[a + k]);
  }
  if (n_pl > 1)
    printf("RES %.4f %.4f %.4f %.2f - TOTAL(sum of run times)\n", median(tot_pct, reps), vmin(tot_pct, reps),
           vmax(tot_pct, reps), median(tot_pct, reps) / 100.0 * 1e9 / RATE);
  printf("RES %.4f %.4f %.4f %.2f - THREAD_CPU(whole loop incl. host)\n", median(cpu_pct, reps), vmin(cpu_pct, reps),
         vmax(cpu_pct, reps), median(cpu_pct, reps) / 100.0 * 1e9 / RATE);
  if (out_rms) {
    double n = (double)rms_blocks * block;
    printf("# out_rms_dBFS in_rms_dBFS seconds (channel 1, end of last repeat)\n");
    printf("RMS %.2f %.2f %.3f\n", db(sqrt(ss_out / n)), db(sqrt(ss_in / n)), n / RATE);
  }
  for (int k = 0; k < n_pl; ++k) { lilv_instance_deactivate(pls[k].inst); lilv_instance_free(pls[k].inst); }
  return 0;
}
