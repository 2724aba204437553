/*
 * Declares an effect that inherits all its behaviour from PassThroughEffect unchanged.
 */
#pragma once

#include "PassThroughEffect.h"

namespace qs::dsp
{

class CabSimulator2 : public PassThroughEffect
{
};

} // namespace qs::dsp
