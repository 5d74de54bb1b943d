// Where the service's HTTP API answers. The program that serves this console
// replaces this file with the address it was configured with; an empty value
// means the API's default port on the host this page came from.
export const apiBase = '';
