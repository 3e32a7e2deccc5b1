// Local conference of a line: every channel enabled as a conference leg
// (enable 2) hears the line's own voice (the conference source) and every
// other leg, but not itself (N-1 mixing). The mix is made every 10 ms from
// what each leg received; each leg then sends it at its own packet time.
#include <vector>

#include "mg.h"

namespace {

constexpr size_t TICK_SAMPLES = MG_RATE * MG_CONF_TICK_MS / 1000;
constexpr mg_time TICK_US = MG_CONF_TICK_MS * 1000;
constexpr mg_time LATE_LIMIT = 200000;

std::vector<mg_chan *> legs_of(mg_app *app, int line)
{
    std::vector<mg_chan *> legs;
    for (auto &kv : app->chans) {
        mg_chan *ch = kv.second;
        if (ch->line == line && ch->enable == 2 && ch->kind == MG_KIND_AUDIO)
            legs.push_back(ch);
    }
    return legs;
}

} // namespace

void mg_conf_join(mg_app *app, mg_chan *ch)
{
    ch->rx.clear();
    ch->conf_out.clear();
    // A little head start so that a leg's packet time never runs dry
    // between two mixing steps.
    int16_t zeros[2 * TICK_SAMPLES] = {};
    ch->conf_out.push(zeros, 2 * TICK_SAMPLES);
    mg_line &line = app->lines[static_cast<size_t>(ch->line)];
    size_t n = legs_of(app, ch->line).size();
    if (line.conf_next == 0) {
        mg_source_init(&line.conf_src, app->conf_source);
        line.conf_next = mg_frame_tick(mg_now());
    }
    mg_json j = mg_chan_json("conf_join", ch);
    j.num("legs", static_cast<long long>(n ? n : 1));
    mg_log_write(j);
}

void mg_conf_tick(mg_app *app, mg_line *line, mg_time now)
{
    if (line->conf_next == 0)
        return;
    std::vector<mg_chan *> legs = legs_of(app, line->index);
    if (legs.empty()) {
        line->conf_next = 0;
        return;
    }
    if (now - line->conf_next > LATE_LIMIT)
        line->conf_next = mg_frame_tick(now) - TICK_US;
    std::vector<int16_t> in(legs.size() * TICK_SAMPLES);
    int16_t local[TICK_SAMPLES];
    while (now >= line->conf_next) {
        // With the board simulator the line's own voice is its DSP channel.
        bool board = line->board.fd >= 0;
        if (board)
            line->board.conf_voice.pop_buffered(local, TICK_SAMPLES, MG_JITTER_CUSHION);
        else
            mg_source_read(&line->conf_src, local, TICK_SAMPLES, nullptr);
        for (size_t k = 0; k < legs.size(); ++k)
            legs[k]->rx.pop_buffered(&in[k * TICK_SAMPLES], TICK_SAMPLES, MG_JITTER_CUSHION);
        int16_t legs_sum[TICK_SAMPLES];
        for (size_t i = 0; i < TICK_SAMPLES; ++i) {
            int total = local[i];
            for (size_t k = 0; k < legs.size(); ++k)
                total += in[k * TICK_SAMPLES + i];
            legs_sum[i] = mg_clip(total - local[i]);
            // Each leg gets everything but its own voice; its own input is
            // not needed any more, so the result takes its place.
            for (size_t k = 0; k < legs.size(); ++k)
                in[k * TICK_SAMPLES + i] = mg_clip(total - in[k * TICK_SAMPLES + i]);
        }
        for (size_t k = 0; k < legs.size(); ++k)
            legs[k]->conf_out.push(&in[k * TICK_SAMPLES], TICK_SAMPLES);
        if (board)
            line->board.conf_to_dsp.push(legs_sum, TICK_SAMPLES);
        line->conf_next += TICK_US;
    }
}
