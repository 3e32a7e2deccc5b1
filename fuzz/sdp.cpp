// A session description from the wire: parsed, then answered the way the
// agent answers an offer (every m-line kept, the first audio one matched
// against a codec list), and printed.
#include "media/sdp_oa.h"
#include "media/sdp_util.h"

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    sdp_message_t *offer = sdp_parse(text.c_str());
    if (!offer)
        return 0;
    static media_caps *caps = [] {
        media_caps *c = media_caps_create();
        media_caps_add(c, "audio", "RTP/AVP", 0, "PCMU/8000");
        media_caps_add(c, "audio", "RTP/AVP", 8, "PCMA/8000");
        media_caps_add(c, "audio", "RTP/AVP", 18, "G729/8000");
        media_caps_add(c, "audio", "RTP/AVP", 101, "telephone-event/8000");
        media_caps_add(c, "image", "udptl", 0, "t38");
        return c;
    }();
    sdp_get_ptime(offer);
    sdp_key_type(offer);
    get_sdp_payload_type(offer, "audio", "telephone-event");
    if (sdp_message_t *answer = sdp_oa_prepare_answer(offer)) {
        for (int pos = 0; pos < sdp_media_count(offer); ++pos) {
            sdp_media_port(offer, pos);
            sdp_media_c_addr(offer, pos);
            std::vector<sdp_oa_match> m;
            if (sdp_oa_match_media(caps, offer, pos, &m) > 0) {
                sdp_oa_complete_answer(answer, pos, m, 4000);
                sdp_oa_mirror_direction(answer, offer, pos);
                break;
            }
        }
        sdp_to_string(answer);
        sdp_message_free(answer);
    }
    sdp_to_string(offer);
    sdp_message_free(offer);
    return 0;
}
