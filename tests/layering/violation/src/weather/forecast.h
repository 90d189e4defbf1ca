#pragma once
// Fixture of the layering test: a folder of src/ that was never given a place in the layer order.
