/*
 * Prints, for each of several settings zeroed in turn, how far a processor that played 512-sample
 * blocks and was then prepared again at 64 departs from a new one prepared at 64, both fed equally
 * seeded input.
 */
#include "validation/ValidationSupport.h"
using namespace validation;
TEST (ScratchTmp, RePrepareDiff)
{
    for (const char* off : { "", "delayRightSamples", "limiterEnabled", "compEnabled", "comp2Enabled", "denoiseEnabled", "flt1Enabled", "flt2Enabled" })
    {
        auto make = [&] {
            auto p = createProcessor (2);
            ParameterCatalogue c (*p);
            for (auto* s : c.enableSwitches) if (s->paramID != "tunerEnabled") s->setValueNotifyingHost (1.0f);
            setPlain (c, "delayRightSamples", 999.0f);
            setPlain (c, "inputGain", 18.0f);
            // Comes last so that it overrides the values set above, including the 999-sample
            // delay.
            if (juce::String (off).isNotEmpty()) setPlain (c, off, 0.0f);
            return p;
        };
        auto reused = make();
        prepare (*reused, 48000.0, 512);
        SignalSource s0 (1, 0.5f);
        juce::AudioBuffer<float> buf (2, 512);
        for (int i = 0; i < 100; ++i) { s0.fill (buf, 512, 48000.0); processBlock (*reused, buf); }
        prepare (*reused, 48000.0, 64);
        auto fresh = make();
        prepare (*fresh, 48000.0, 64);
        SignalSource a (5, 0.3f), b (5, 0.3f);
        juce::AudioBuffer<float> x (2, 64), y (2, 64);
        int first = -1; float worst = 0;
        for (int blk = 0; blk < 200; ++blk)
        {
            a.fill (x, 64, 48000.0); b.fill (y, 64, 48000.0);
            processBlock (*reused, x); processBlock (*fresh, y);
            // The channel is folded into the index: right-channel sample 5 of block 3 gives
            // 1000197, while left-channel indices end at 12799. Within a block the left channel is
            // scanned first.
            for (int ch = 0; ch < 2; ++ch) for (int i = 0; i < 64; ++i) { float d = std::abs (x.getSample (ch, i) - y.getSample (ch, i)); if (d > 1e-6f && first < 0) first = blk * 64 + i + ch * 1000000; worst = std::max (worst, d); }
        }
        printf ("off=%s first=%d worst=%g\n", off, first, worst);
    }
}
