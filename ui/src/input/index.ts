export { bindInput } from './bind';
export { moveFocus, isTextField, focusScope, candidates, entryPoint, focusVisibly, type Direction } from './focus';
export { reportHardware, hardwareInfo, type FromUi } from './hardware';
export type { InputHandlers } from './types';
export { trapFocus } from './modal';
export { radioGroup } from './radio';
