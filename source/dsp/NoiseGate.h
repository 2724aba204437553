/*
 * Derives an effect type from PassThroughEffect without adding members.
 */
#pragma once

#include "PassThroughEffect.h"

namespace qs::dsp
{

class NoiseGate : public PassThroughEffect
{
};

} // namespace qs::dsp
