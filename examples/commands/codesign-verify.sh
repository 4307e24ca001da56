codesign --verify --deep --strict --verbose=2 MyApp.app
