// The program's answers about a guide's original PDF that the reader answers with an offer.

/** OpenOriginal, when nothing on this computer opens PDF files: saving is offered. */
export const NO_PDF_VIEWER = 'there is no program here that opens PDF files';
/** SaveOriginal without a window to ask where: the PDF is downloaded instead. */
export const NO_PDF_SAVE_DIALOG = 'there is no window here to ask where to save the PDF';
