// The seam over the PortAudio library itself.

#include <portaudio.h>

#include "sprechstelle/portaudio_naht.hpp"
#include "stimme/rahmen.hpp"

namespace tolven::sprechstelle::portaudio {

static_assert(KEIN_FEHLER == paNoError);
static_assert(KEIN_GERAET == paNoDevice);
static_assert(UNGUELTIGES_GERAET == paInvalidDevice);
static_assert(AUSGANG_UNTERLAUF == paOutputUnderflowed);
static_assert(EINGANG_UEBERLAUF == paInputOverflowed);

namespace {

PaStream* als_strom(Strom s) { return static_cast<PaStream*>(s); }

class PortAudioBibliothek final : public Naht {
public:
    int geraete_zahl() override { return Pa_GetDeviceCount(); }

    std::optional<GeraetInfo> geraet_info(int nr) override {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(nr);
        if (!info) return std::nullopt;
        GeraetInfo aus;
        if (info->name) aus.name = info->name;
        aus.eingaenge = info->maxInputChannels;
        aus.ausgaenge = info->maxOutputChannels;
        aus.host_api = info->hostApi;
        return aus;
    }

    std::optional<std::string> host_api_name(int api) override {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
        if (!info || !info->name) return std::nullopt;
        return std::string(info->name);
    }

    int vorgabe(bool eingang) override {
        return eingang ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    }

    int oeffnen(Strom& strom, int geraet, bool eingang) override {
        PaStreamParameters p{};
        p.device = geraet;
        p.channelCount = 1;
        p.sampleFormat = paInt16;
        // Recording takes the device's generous latency: the drain keeps the delay down, a
        // larger host buffer keeps dropouts away. Playing takes its low latency: with large host
        // buffers a blocking write waits for a whole buffer at a time, the jitter buffer runs
        // over ten pieces meanwhile and cuts speech (a quarter of it under Wine's MME). PortAudio
        // itself rejects an index that names no device.
        if (const PaDeviceInfo* info = geraet >= 0 ? Pa_GetDeviceInfo(geraet) : nullptr) {
            p.suggestedLatency =
                eingang ? info->defaultHighInputLatency : info->defaultLowOutputLatency;
        }
        PaStream* neu = nullptr;
        const PaError code =
            Pa_OpenStream(&neu, eingang ? &p : nullptr, eingang ? nullptr : &p, stimme::SR_STIMME,
                          stimme::RAHMEN_8K, paNoFlag, nullptr, nullptr);
        if (code == paNoError) strom = neu;
        return code;
    }

    int starten(Strom strom) override { return Pa_StartStream(als_strom(strom)); }
    int anhalten(Strom strom) override { return Pa_StopStream(als_strom(strom)); }
    int schliessen(Strom strom) override { return Pa_CloseStream(als_strom(strom)); }

    int lesen(Strom strom, void* ziel, unsigned long frames) override {
        return Pa_ReadStream(als_strom(strom), ziel, frames);
    }

    long lesbar(Strom strom) override { return Pa_GetStreamReadAvailable(als_strom(strom)); }

    int schreiben(Strom strom, const void* quelle, unsigned long frames) override {
        return Pa_WriteStream(als_strom(strom), quelle, frames);
    }

    std::string fehlertext(int code) override {
        std::string text = Pa_GetErrorText(code);
        // The generic text alone would hide what the host API said.
        if (code == paUnanticipatedHostError) {
            const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
            if (host && host->errorText && *host->errorText)
                text += std::string(": ") + host->errorText;
        }
        return text;
    }

protected:
    int initialisieren() override { return Pa_Initialize(); }
};

}  // namespace

Naht& system_naht() {
    // Never destroyed: the library stays initialised until the program ends, and a device
    // still open at exit must not outlive its seam.
    static auto* pa = new PortAudioBibliothek;
    return *pa;
}

}  // namespace tolven::sprechstelle::portaudio
