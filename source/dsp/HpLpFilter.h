/*
 * Gives PassThroughEffect a distinct type, adding no state or overrides.
 */
#pragma once

#include "PassThroughEffect.h"

namespace qs::dsp
{

class HpLpFilter : public PassThroughEffect
{
};

} // namespace qs::dsp
