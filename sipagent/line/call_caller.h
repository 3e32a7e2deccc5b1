// What a request or answer tells about the far party of a call, read into
// the call record.
#pragma once

struct call;
typedef struct osip_message osip_message_t;

// The display name of the Remote-Party-ID header (cleared when none).
void get_remote_party_id(osip_message_t *req, call *c);
// The user and name of the P-Asserted-Identity header (kept when absent).
void get_p_asserted_identity(osip_message_t *req, call *c);
// Out-of-band DTMF (an Accept of application/dtmf-relay) for the call; the
// call's line is told.
void get_remote_party_outband_dtmf_type(osip_message_t *req, call *c);
