// The codec map between SDP names, payload types and the gateway's codec
// names.
#include "media/mg_map.h"

#include "runtime/log.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

const mg_map_item mg_map[MG_MAP_ROWS + 1] = {
    {"PCMU/8000", "ulaw", 0, 8, 0, 1},
    {"GSM/8000", "gsm", 3, 33, 0, 20},
    {"G723/8000", "g723", 4, 24, 0, 30},
    {"PCMA/8000", "alaw", 8, 8, 0, 1},
    {"G729/8000", "g729", 18, 10, 0, 10},
    {nullptr, nullptr, 0, 0, 0, 0},
};

const mg_map_item *find_mg_item_by_sdp(const char *text)
{
    if (!text)
        return nullptr;
    for (const mg_map_item *it = mg_map; it->sdp_name; ++it)
        if (strncasecmp(text, it->sdp_name, std::strlen(it->sdp_name)) == 0)
            return it;
    return nullptr;
}

const mg_map_item *find_mg_item_by_mg(const char *name)
{
    if (!name)
        return nullptr;
    for (const mg_map_item *it = mg_map; it->sdp_name; ++it)
        if (std::strncmp(name, it->mg_name, std::strlen(it->mg_name)) == 0)
            return it;
    return nullptr;
}

const mg_map_item *find_mg_item_by_pt(int payload_type)
{
    for (const mg_map_item *it = mg_map; it->sdp_name; ++it)
        if (it->payload_type == payload_type)
            return it;
    return nullptr;
}

int mg_map_index(const mg_map_item *item)
{
    for (int i = 0; i < MG_MAP_ROWS; ++i)
        if (item == &mg_map[i])
            return i;
    return -1;
}

int mg_map_clock_rate(const mg_map_item *item)
{
    if (!item)
        return 0;
    const char *slash = std::strchr(item->sdp_name, '/');
    return slash ? std::atoi(slash + 1) : 0;
}

void mg_map_reset(mg_map_state *state)
{
    for (int i = 0; i < MG_MAP_ROWS; ++i) {
        state->gw_name[i].clear();
        state->added[i] = 0;
    }
}

void mg_map_print(const mg_map_state *state)
{
    for (int i = 0; i < MG_MAP_ROWS; ++i)
        LOG("%s\t%s\t%s\t%d", mg_map[i].sdp_name, mg_map[i].mg_name,
            state->gw_name[i].empty() ? "-" : state->gw_name[i].c_str(), state->added[i]);
}

const char *mg_map_gw_name(const mg_map_state *state, const mg_map_item *item)
{
    int i = mg_map_index(item);
    if (!state || i < 0 || !state->added[i] || state->gw_name[i].empty())
        return nullptr;
    return state->gw_name[i].c_str();
}
