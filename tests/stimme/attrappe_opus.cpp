// Stand-in for libopus that refuses what ATTRAPPE_FEHLER names: the decoder, or
// the signal-type control. Its error texts are not UTF-8, so the adapter has to
// fall back to the number. attrappe_freigaben counts encoders and decoders
// given back.

extern "C" {

struct OpusEncoder {
    int leer;
};
struct OpusDecoder {
    int leer;
};

int attrappe_freigaben = 0;

static OpusEncoder kodierer{};
static OpusDecoder dekodierer{};

OpusEncoder* opus_encoder_create(int, int, int, int* fehler) {
    *fehler = 0;
    return &kodierer;
}

OpusDecoder* opus_decoder_create(int, int, int* fehler) {
#if ATTRAPPE_FEHLER == 1
    *fehler = -3;
    return nullptr;
#else
    *fehler = 0;
    return &dekodierer;
#endif
}

int opus_encoder_ctl(OpusEncoder*, int anfrage, ...) {
#if ATTRAPPE_FEHLER == 2
    if (anfrage == 4024) return -1;
#endif
    (void)anfrage;
    return 0;
}

int opus_encode(OpusEncoder*, const short*, int, unsigned char*, int) { return -3; }
int opus_decode(OpusDecoder*, const unsigned char*, int, short*, int, int) { return -4; }
const char* opus_strerror(int) { return "\xff\xfe"; }
void opus_encoder_destroy(OpusEncoder*) { ++attrappe_freigaben; }
void opus_decoder_destroy(OpusDecoder*) { ++attrappe_freigaben; }
}
