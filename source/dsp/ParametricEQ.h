/*
 * Passes audio through unchanged, with all its behaviour inherited from PassThroughEffect.
 */
#pragma once

#include "PassThroughEffect.h"

namespace qs::dsp
{

class ParametricEQ : public PassThroughEffect
{
};

} // namespace qs::dsp
