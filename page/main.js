// The client script: one import per section, in the order the sections
// must initialise. Each section is an ES module of its own under page/.
import './vault.js';
