#include "CardBackend.h"

CardBackend::~CardBackend() = default;
