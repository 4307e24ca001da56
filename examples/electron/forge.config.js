// forge.config.js
const { helperPath } = require('qkscan');

module.exports = {
  packagerConfig: {
    // The helper of the platform this runs on, from its installed package.
    extraResource: [helperPath()],
    osxUniversal: { x64ArchFiles: 'Contents/Resources/qkscan' },
    // Signs the helper with your identity, without the entitlements Forge gives an application.
    osxSign: {
      optionsForFile: (file) => (file.endsWith('/qkscan') ? { entitlements: [] } : {}),
    },
  },
};
