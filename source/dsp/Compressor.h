/*
 * Declares an effect that adds nothing to the inherited PassThroughEffect behaviour.
 */
#pragma once

#include "PassThroughEffect.h"

namespace qs::dsp
{

class Compressor : public PassThroughEffect
{
};

} // namespace qs::dsp
