// Every way a PureRef file can be refused while it is read. The page shows these texts as they are.

export const NOT_A_BOARD = "This file is not a PureRef board.";
export const ENDS_EARLY = "This PureRef file is damaged or incomplete: it ends before the board does.";
export const POINTS_OUTSIDE = "This PureRef file is damaged: it points outside itself.";
export const MALFORMED_TEXT = "This PureRef file is damaged: a piece of text is malformed.";
export const NESTS_TOO_DEEPLY = "This PureRef file is damaged: its items nest too deeply.";
export const NO_READABLE_TYPE = "This PureRef file is damaged: an item has no readable type.";
export const OVERRUNS_RECORD = "This PureRef file is damaged: an item overruns its record.";
export const IMAGE_NESTED = "This PureRef file is damaged: an image is nested in an item.";
export const IMAGE_NO_SIZE = "This PureRef file is damaged: an embedded image has no size.";
export const BOARD_UNREADABLE = "This PureRef file is damaged: its board could not be read.";
export const ENGINE_UNAVAILABLE =
  "Tobrel could not load the part it needs to read PureRef 2 boards, so nothing was imported. Check your connection and try again.";

export const unknownItemText = (name: string) => `This PureRef board contains an item Tobrel does not recognise ("${name}").`;
// Names file formats, not releases: a release can write a format this reader refuses.
export const unsupportedVersionText = (version: string) =>
  `This board was saved by a PureRef version Tobrel cannot read yet (file format "${version}"). Tobrel can read the PureRef file formats 1.10 and 2.x (2.0, 2.1 and later).`;

export class PureRefParseError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "PureRefParseError";
  }
}

export class UnsupportedPureRefVersionError extends PureRefParseError {
  constructor(readonly version: string) {
    super(unsupportedVersionText(version));
    this.name = "UnsupportedPureRefVersionError";
  }
}
