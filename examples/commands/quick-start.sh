scripts/run     # installs what is missing, builds, and runs qkscan's main job
scripts/test    # installs what is missing, builds with warnings as errors, runs all tests
