/*
 * Tremolo adds no members or overrides; all behaviour comes from PassThroughEffect.
 */
#pragma once

#include "PassThroughEffect.h"

namespace qs::dsp
{

class Tremolo : public PassThroughEffect
{
};

} // namespace qs::dsp
