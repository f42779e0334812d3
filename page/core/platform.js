// @ts-check
// The desktop this build of the page is for, decided once by the build
// (the generated config module), and the texts that go with it.
import * as config from '/config.js';
import { desktopTexts } from './desktop-texts.js';

export const PLATFORM = config.PLATFORM === 'linux' ? 'linux' : 'windows';
export const PLATFORM_TEXTS = desktopTexts(PLATFORM);
