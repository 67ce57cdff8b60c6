# One line per harness: its name (the file <name>_fuzz.cc and the folder corpus/<name>/)
# and the library targets it links. Target names follow the tree's layout; when libraries
# are renamed, this is the only place to change.
kelvoran_fuzz_harness(bridge_frames kelvoran_headless_frames)
kelvoran_fuzz_harness(discovery_frames kelvoran_discovery_frames)
