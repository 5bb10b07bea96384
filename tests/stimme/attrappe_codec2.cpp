// Stand-in for libcodec2 that misbehaves in the ways the adapter must handle:
// built once with a codec state of 320 samples per frame and once without any
// state at all. attrappe_freigaben counts the states given back.

extern "C" {

struct CODEC2 {
    int leer;
};

int attrappe_freigaben = 0;

CODEC2* codec2_create(int) {
#ifdef ATTRAPPE_KEIN_ZUSTAND
    return nullptr;
#else
    static CODEC2 zustand{};
    return &zustand;
#endif
}

void codec2_destroy(CODEC2*) { ++attrappe_freigaben; }
int codec2_samples_per_frame(CODEC2*) { return 320; }
int codec2_bits_per_frame(CODEC2*) { return 64; }
void codec2_encode(CODEC2*, unsigned char*, short*) {}
void codec2_decode(CODEC2*, short*, const unsigned char*) {}
}
